; Installer of KELVOR 工具箱 for Windows: a per-user install that needs no administrator.
;
; It puts kelvor-toolbox.exe, WebView2Loader.dll and kelvor.exe into
; %LOCALAPPDATA%\Programs\KELVOR Toolbox, adds a Start-menu shortcut, registers the plexuna: scheme and
; an entry in the user's list of installed programs, all under HKCU. The uninstaller removes exactly
; that and leaves the user's data alone: the tool configurations in the profile folder, the backups
; and the WebView2 profile under %LOCALAPPDATA%\KELVOR Toolbox, and the session in the credential store.
;
; Built by CMake (target "installer") with these definitions:
;   VERSION       the product version, three numbers
;   BIN_DIR       the folder holding the three programs
;   ICON          the application icon (.ico)
;   OUT_FILE      the installer to write
;   COMPRESSOR    zlib or lzma
;   TEST_HOOKS    (optional) in silent mode, append the text of a message box that was not shown to the
;                 file named by the environment variable KELVOR_TEST_TRACE

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID ${COMPRESSOR}
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT_NAME "KELVOR 工具箱"
!define PUBLISHER "zanthorix"
!define IDENTIFIER "com.zanthorix.toolbox"
!define APP_EXE "kelvor-toolbox.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\plexuna"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\KELVOR Toolbox"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "© ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one used where Windows speaks neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString NoWebView2 ${LANG_ENGLISH} "${PRODUCT_NAME} needs the Microsoft Edge WebView2 Runtime, which was not found on this computer.$\r$\n$\r$\nDownload and install it from ${WEBVIEW2_DOWNLOAD} before you start ${PRODUCT_NAME}.$\r$\n$\r$\nContinue the installation?"
LangString NoWebView2 ${LANG_SIMPCHINESE} "${PRODUCT_NAME} 需要 Microsoft Edge WebView2 运行时，但此电脑上没有找到它。$\r$\n$\r$\n启动 ${PRODUCT_NAME} 之前，请从 ${WEBVIEW2_DOWNLOAD} 下载并安装 WebView2 运行时。$\r$\n$\r$\n是否继续安装？"

; A message box that silent mode answers by itself; test builds note its text so that a test can see it.
!macro Notice flags text silent_answer jump
  !ifdef TEST_HOOKS
    ${If} ${Silent}
      Push "${text}"
      Call TraceMessageBox
    ${EndIf}
  !endif
  MessageBox ${flags} "${text}" /SD ${silent_answer} ${jump}
!macroend

!ifdef TEST_HOOKS
Function TraceMessageBox
  Exch $0
  Push $1
  Push $2
  ReadEnvStr $1 KELVOR_TEST_TRACE
  ${If} $1 != ""
    FileOpen $2 $1 a
    FileSeek $2 0 END
    FileWriteUTF16LE $2 "message box $0$\r$\n"
    FileClose $2
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!endif

; The runtime registers itself per machine (in the 32-bit registry view) or per user; a missing
; version or "0.0.0.0" means it is not installed. Pushes 1 when it is there, 0 when not.
Function WebView2Installed
  Push $0
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $0 0
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Exch $0
FunctionEnd

Function .onInit
  ; The installer can run without the runtime, the app cannot: say so, and let the user decide.
  Call WebView2Installed
  Pop $0
  ${If} $0 == 0
    !insertmacro Notice "MB_OKCANCEL|MB_ICONEXCLAMATION" "$(NoWebView2)" IDOK "IDOK continue"
    Abort
    continue:
  ${EndIf}
FunctionEnd

Section "${PRODUCT_NAME}"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${BIN_DIR}\kelvor-toolbox.exe"
  File "${BIN_DIR}\WebView2Loader.dll"
  File "${BIN_DIR}\kelvor.exe"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0

  ; The same values the app itself writes at start, so that it finds them in place and leaves them be.
  ; The command goes last: until it is written, a link still starts the program registered before.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:plexuna"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${APP_EXE}",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${APP_EXE}" "%1"'

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${APP_EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  ; The scheme is removed only while it still opens this copy: another one registered since keeps it.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${APP_EXE}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "${SHORTCUT}"

  ; Only the files this installer put there; a folder the user filled is not emptied.
  Delete "$INSTDIR\kelvor-toolbox.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\kelvor.exe"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
SectionEnd
