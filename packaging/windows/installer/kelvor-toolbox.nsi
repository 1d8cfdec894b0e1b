; Installer of KELVOR 工具箱 for Windows: a per-user install that needs no administrator.
;
; It puts kelvor-toolbox.exe, WebView2Loader.dll and kelvor.exe into a folder of their own (by default
; %LOCALAPPDATA%\Programs\KELVOR Toolbox), adds a Start-menu shortcut, registers the plexuna: scheme,
; puts the folder on the user's PATH (so that kelvor.exe runs from any console) and adds an entry in
; the user's list of installed programs, all under HKCU. The uninstaller removes exactly that and
; leaves the user's data alone: the tool configurations in the profile folder, the backups and the
; WebView2 profile under %LOCALAPPDATA%\KELVOR Toolbox, and the session in the credential store.
;
; The folder is ours alone: setup refuses a folder that holds files not of this installation, and
; the uninstaller deletes only the files setup put there. There is one installation per user: setup
; removes an installation found in another folder first, and an uninstaller takes away the Uninstall
; entry, the shortcut, the scheme and the PATH entry only while they still point into its own folder.
; A running app of this installation is asked to quit first (see quit_request.hpp in src/shell/win32).
;
; Silent mode (/S) answers every question itself; a refusal ends it with exit code 2 and one line in
; %TEMP%\KELVOR Toolbox Setup.log, before anything has been written.
;
; Built by CMake (target "installer") with these definitions:
;   VERSION       the product version, three numbers
;   BIN_DIR       the folder holding the three programs
;   ICON          the application icon (.ico)
;   OUT_FILE      the installer to write
;   COMPRESSOR    zlib or lzma
;   SIGN          (optional) a command that signs the file named by its argument in place: the
;                 uninstaller and the setup are signed as they are written
;   PLUGIN_DIR    (optional, with SIGN) a folder of signed copies of the plug-ins this script uses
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
!include WordFunc.nsh
!include WinMessages.nsh

!define PRODUCT_NAME "KELVOR 工具箱"
!define PUBLISHER "zanthorix"
!define IDENTIFIER "com.zanthorix.toolbox"
!define APP_EXE "kelvor-toolbox.exe"
; Named after the product, so that it can never be taken for another program's uninstaller.
!define UNINSTALLER "Uninstall KELVOR Toolbox.exe"
; The name the uninstaller had up to 0.1.0.
!define OLD_UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\plexuna"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"
!define LOG_FILE "$TEMP\KELVOR Toolbox Setup.log"
; The running app's message-only window and the private message that asks it to quit, as defined in
; src/shell/win32/quit_request.hpp: WM_APP + 0x51 with the tag "KVRQ" as wParam.
!define INSTANCE_CLASS "KelvorToolboxInstance"
!define QUIT_MESSAGE 0x8051
!define QUIT_TAG 0x4B565251
!define QUIT_WAIT_MS 10000
; The exit code of a refusal in silent mode (NSIS's own code for "aborted by the script").
!define REFUSED 2

Name "${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
!ifdef SIGN
  !finalize '"${SIGN}" "%1"' = 0
  !uninstfinalize '"${SIGN}" "%1"' = 0
!endif
; Signed copies of the plug-ins the setup unpacks and loads; a folder added here is read after the
; stock one, and its plug-ins take the place of theirs.
!ifdef PLUGIN_DIR
  !addplugindir /amd64-unicode "${PLUGIN_DIR}"
!endif
; The installed files get the time of installation rather than that of the build, so that two builds
; of the same sources give the same setup.
SetDateSave off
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

!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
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
LangString FolderNotOurs ${LANG_ENGLISH} "The folder $INSTDIR already holds files that are not part of ${PRODUCT_NAME}.$\r$\n$\r$\n${PRODUCT_NAME} needs a folder of its own: please choose an empty or a new folder."
LangString FolderNotOurs ${LANG_SIMPCHINESE} "文件夹 $INSTDIR 中已有不属于 ${PRODUCT_NAME} 的文件。$\r$\n$\r$\n${PRODUCT_NAME} 需要一个独立的文件夹：请选择一个空文件夹或新文件夹。"
LangString AppRunning ${LANG_ENGLISH} "${PRODUCT_NAME} is still running and did not close when asked.$\r$\n$\r$\nQuit it from its icon in the notification area, then choose Retry."
LangString AppRunning ${LANG_SIMPCHINESE} "${PRODUCT_NAME} 仍在运行，请求退出后没有关闭。$\r$\n$\r$\n请从通知区域的图标菜单中选择“退出”，然后点“重试”。"
LangString Downgrade ${LANG_ENGLISH} "A newer version of ${PRODUCT_NAME} ($R0) is installed.$\r$\n$\r$\nReplace it with the older version ${VERSION}?"
LangString Downgrade ${LANG_SIMPCHINESE} "已安装较新版本的 ${PRODUCT_NAME}（$R0）。$\r$\n$\r$\n要用较旧的版本 ${VERSION} 替换它吗？"

; The folder of an installation registered before this setup started ("" when there is none).
Var PreviousLocation
; The user's PATH as read by ReadUserPath, and whether it may be written back.
Var UserPath
Var UserPathSafe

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

; Functions that setup and the uninstaller both need; NSIS wants the uninstaller's copies prefixed "un.".
!macro SharedFunctions un

; Appends one line (the text on the stack) to the log in %TEMP%, UTF-16 with a byte-order mark, and
; shows it in the details of the progress page.
Function ${un}Log
  Exch $0
  Push $1
  Push $2
  DetailPrint "$0"
  ClearErrors
  FileOpen $1 "${LOG_FILE}" a
  ${IfNot} ${Errors}
    FileSeek $1 0 END $2
    ${If} $2 == 0
      FileWriteUTF16LE /BOM $1 "$0$\r$\n"
    ${Else}
      FileWriteUTF16LE $1 "$0$\r$\n"
    ${EndIf}
    FileClose $1
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; The identity of the file at the path on the stack as text ("{volume serial}:{file id}"), or ""
; when it cannot be opened. Only its attributes are asked for, with every kind of sharing allowed, so
; a running program can be asked. FileIdInfo (class 18: a 64-bit serial and a 128-bit id) first; a
; file system that refuses it gives the serial and 64-bit index of GetFileInformationByHandle.
Function ${un}FileIdentity
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  ; FILE_READ_ATTRIBUTES, FILE_SHARE_READ|WRITE|DELETE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS
  System::Call "kernel32::CreateFileW(w R0, i 0x80, i 7, p 0, i 3, i 0x02000000, p 0) p.R1"
  StrCpy $R0 ""
  ${If} $R1 != -1
  ${AndIf} $R1 != 0
    System::Alloc 52
    Pop $R2
    System::Call "kernel32::GetFileInformationByHandleEx(p R1, i 18, p R2, i 24) i.R3"
    ${If} $R3 != 0
      System::Call "*$R2(l .R3, l .R4, l .R5)"
      StrCpy $R0 "$R3:$R4:$R5"
    ${Else}
      System::Call "kernel32::GetFileInformationByHandle(p R1, p R2) i.R3"
      ${If} $R3 != 0
        ; BY_HANDLE_FILE_INFORMATION: the serial is its 8th DWORD, the index its 12th and 13th.
        System::Call "*$R2(i, i, i, i, i, i, i, i .R3, i, i, i, i .R4, i .R5)"
        StrCpy $R0 "$R3:$R4:$R5"
      ${EndIf}
    ${EndIf}
    System::Free $R2
    System::Call "kernel32::CloseHandle(p R1)"
  ${EndIf}
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

; 1 when the two paths on the stack name the same file, 0 otherwise. Equal texts (NSIS compares
; without case) are the same at once; otherwise the file identities decide, so a folder reached
; through a junction, a subst drive or an 8.3 name still counts as the installed program.
Function ${un}SameFile
  Exch $R0
  Exch
  Exch $R1
  Push $R2
  ${If} $R0 == $R1
    StrCpy $R0 1
  ${Else}
    Push $R0
    Call ${un}FileIdentity
    Pop $R0
    Push $R1
    Call ${un}FileIdentity
    Pop $R2
    ${If} $R0 != ""
    ${AndIf} $R0 == $R2
      StrCpy $R0 1
    ${Else}
      StrCpy $R0 0
    ${EndIf}
  ${EndIf}
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

; Asks the running app whose program is the path on the stack to quit, through its message-only
; window, and waits up to 10 seconds for its process to end. Only a window whose process runs that
; very program is asked: another copy of the app, elsewhere, is no business of this installation.
; Pushes 1 when such an app still runs, 0 when none does (any more).
Function ${un}CloseRunningApp
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  StrCpy $R5 0
  System::Call "kernel32::GetTickCount() i.R6"
  IntOp $R6 $R6 + ${QUIT_WAIT_MS}
  StrCpy $R1 0
  ${Do}
    ; HWND_MESSAGE is (HWND)-3.
    System::Call "user32::FindWindowExW(p -3, p R1, w '${INSTANCE_CLASS}', p 0) p.R1"
    ${If} $R1 == 0
      ${Break}
    ${EndIf}
    StrCpy $R2 0
    System::Call "user32::GetWindowThreadProcessId(p R1, *i .R2) i"
    ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION
    System::Call "kernel32::OpenProcess(i 0x101000, i 0, i R2) p.R3"
    ${If} $R3 == 0
      ${Continue}
    ${EndIf}
    StrCpy $R4 ""
    System::Call "kernel32::QueryFullProcessImageNameW(p R3, i 0, w .R4, *i ${NSIS_MAX_STRLEN}) i.R7"
    ${If} $R7 != 0
      Push $R4
      Push $R0
      Call ${un}SameFile
      Pop $R7
    ${EndIf}
    ${If} $R7 == 1
      System::Call "user32::PostMessageW(p R1, i ${QUIT_MESSAGE}, p ${QUIT_TAG}, p 0) i"
      System::Call "kernel32::GetTickCount() i.R7"
      IntOp $R7 $R6 - $R7
      ${If} $R7 < 0
        StrCpy $R7 0
      ${EndIf}
      System::Call "kernel32::WaitForSingleObject(p R3, i R7) i.R7"
      System::Call "kernel32::CloseHandle(p R3)"
      ${If} $R7 != 0
        StrCpy $R5 1
        ${Break}
      ${EndIf}
      ; The window is gone with its process: look again from the start.
      StrCpy $R1 0
    ${Else}
      System::Call "kernel32::CloseHandle(p R3)"
    ${EndIf}
  ${Loop}
  StrCpy $R0 $R5
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

; Makes sure that no app of the folder on the stack runs. Interactive: asks until it has ended or the
; user cancels, which ends setup; silent: a refusal. Nothing has been written when this ends setup.
Function ${un}EnsureAppClosed
  Exch $0
  Push $1
  ${Do}
    Push "$0\${APP_EXE}"
    Call ${un}CloseRunningApp
    Pop $1
    ${If} $1 == 0
      ${Break}
    ${EndIf}
    ${If} ${Silent}
      Push "refused: $0\${APP_EXE} is running and did not quit within 10 seconds"
      Call ${un}Log
      SetErrorLevel ${REFUSED}
      Quit
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(AppRunning)" IDRETRY +2
    Quit
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd

; The position of the last text pushed in the one pushed before it, ignoring case; -1 when it is not
; there.
Function ${un}IndexOf
  Exch $R1
  Exch
  Exch $R0
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  StrLen $R2 $R1
  StrLen $R3 $R0
  IntOp $R3 $R3 - $R2
  StrCpy $R4 0
  ${Do}
    ${If} $R4 > $R3
      StrCpy $R4 -1
      ${Break}
    ${EndIf}
    StrCpy $R5 $R0 $R2 $R4
    ${If} $R5 == $R1
      ${Break}
    ${EndIf}
    IntOp $R4 $R4 + 1
  ${Loop}
  StrCpy $R0 $R4
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Exch
  Pop $R1
  Exch $R0
FunctionEnd

; Reads the user's PATH (HKCU\Environment, value Path) into $UserPath ("" when there is none) and
; sets $UserPathSafe to 0 when it cannot be changed safely: a value longer than this installer's
; strings reads as an error, and writing it back would cut it.
Function ${un}ReadUserPath
  Push $0
  Push $1
  StrCpy $UserPathSafe 1
  ClearErrors
  ReadRegStr $UserPath HKCU "Environment" "Path"
  ${If} ${Errors}
    StrCpy $UserPath ""
    ; Missing (safe to add to) or too long to read (not safe): tell them apart by the list of names.
    StrCpy $1 0
    ${Do}
      ClearErrors
      EnumRegValue $0 HKCU "Environment" $1
      ${If} ${Errors}
      ${OrIf} $0 == ""
        ${Break}
      ${EndIf}
      ${If} $0 == "Path"
        StrCpy $UserPathSafe 0
        ${Break}
      ${EndIf}
      IntOp $1 $1 + 1
    ${Loop}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Tells running programs (Explorer above all, which starts the next console) that the environment
; changed; one that does not answer within 5 seconds is not waited for.
Function ${un}AnnounceEnvironment
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd

!macroend

!insertmacro SharedFunctions ""
!insertmacro SharedFunctions "un."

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

; Pushes 1 when $INSTDIR may take this installation: it does not exist, it is empty, it holds our
; uninstaller (an installation of ours), or it is the folder registered for the installation of an
; older setup (whose uninstaller had another name). Anything else is someone else's folder.
Function FolderIsOurs
  Push $0
  Push $1
  StrCpy $0 1
  ${If} ${FileExists} "$INSTDIR\*.*"
  ${AndIfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
  ${AndIf} $PreviousLocation != $INSTDIR
    FindFirst $1 $0 "$INSTDIR\*.*"
    ${Do}
      ${If} $0 != "."
      ${AndIf} $0 != ".."
        ${Break}
      ${EndIf}
      FindNext $1 $0
    ${Loop}
    FindClose $1
    ${If} $0 == ""
      StrCpy $0 1
    ${Else}
      StrCpy $0 0
    ${EndIf}
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

Function .onInit
  ReadRegStr $PreviousLocation HKCU "${UNINSTALL_KEY}" "InstallLocation"

  ; Installing an older version over a newer one is a choice the user makes knowingly.
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $R0 != ""
    ${VersionCompare} "${VERSION}" $R0 $0
    ${If} $0 == 2
      ${If} ${Silent}
        Push "refused: version $R0 is installed, which is newer than ${VERSION}"
        Call Log
        SetErrorLevel ${REFUSED}
        Quit
      ${EndIf}
      MessageBox MB_YESNO|MB_ICONQUESTION "$(Downgrade)" IDYES +2
      Quit
    ${EndIf}
  ${EndIf}

  ; The installer can run without the runtime, the app cannot: say so, and let the user decide.
  Call WebView2Installed
  Pop $0
  ${If} $0 == 0
    !insertmacro Notice "MB_OKCANCEL|MB_ICONEXCLAMATION" "$(NoWebView2)" IDOK "IDOK continue"
    Abort
    continue:
  ${EndIf}

  ; Silent mode skips the folder page, whose checks are made here instead.
  ${If} ${Silent}
    Call FolderIsOurs
    Pop $0
    ${If} $0 == 0
      Push "refused: $INSTDIR holds files that are not part of this installation"
      Call Log
      SetErrorLevel ${REFUSED}
      Quit
    ${EndIf}
    Call EnsureAppsClosed
  ${EndIf}
FunctionEnd

; The app of the chosen folder and that of an installation elsewhere, which setup is about to remove.
Function EnsureAppsClosed
  Push $INSTDIR
  Call EnsureAppClosed
  ${If} $PreviousLocation != ""
  ${AndIf} $PreviousLocation != $INSTDIR
    Push $PreviousLocation
    Call EnsureAppClosed
  ${EndIf}
FunctionEnd

Function DirectoryLeave
  Call FolderIsOurs
  Pop $0
  ${If} $0 == 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(FolderNotOurs)"
    Abort
  ${EndIf}
  Call EnsureAppsClosed
FunctionEnd

; One installation per user: one registered in another folder is removed, silently and with its own
; uninstaller, before this one is made. Its uninstaller runs in place (_?=) so that setup can wait
; for it, and is deleted afterwards.
Function RemovePreviousInstallation
  ${If} $PreviousLocation == ""
  ${OrIf} $PreviousLocation == $INSTDIR
    Return
  ${EndIf}
  StrCpy $0 "$PreviousLocation\${UNINSTALLER}"
  ${IfNot} ${FileExists} $0
    StrCpy $0 "$PreviousLocation\${OLD_UNINSTALLER}"
  ${EndIf}
  ${IfNot} ${FileExists} $0
    Return
  ${EndIf}
  ClearErrors
  ExecWait '"$0" /S _?=$PreviousLocation' $1
  ${If} ${Errors}
  ${OrIf} $1 != 0
    Push "the installation in $PreviousLocation could not be removed (exit code $1)"
    Call Log
    Return
  ${EndIf}
  Delete $0
  RMDir $PreviousLocation
  DetailPrint "removed the installation in $PreviousLocation"
FunctionEnd

; The user's PATH gets this folder (once), so that kelvor.exe runs from any new console.
Function AddToUserPath
  Call ReadUserPath
  ${If} $UserPathSafe == 0
    Push "the user's PATH is too long to be changed by setup: $INSTDIR was not added to it"
    Call Log
    Return
  ${EndIf}
  Push ";$UserPath;"
  Push ";$INSTDIR;"
  Call IndexOf
  Pop $0
  ${If} $0 >= 0
    Return
  ${EndIf}
  ${If} $UserPath == ""
    StrCpy $0 $INSTDIR
  ${Else}
    StrCpy $0 $UserPath 1 -1
    ${If} $0 == ";"
      StrCpy $0 "$UserPath$INSTDIR"
    ${Else}
      StrCpy $0 "$UserPath;$INSTDIR"
    ${EndIf}
  ${EndIf}
  StrLen $1 $0
  ${If} $1 >= ${NSIS_MAX_STRLEN}
    Push "the user's PATH is too long to be changed by setup: $INSTDIR was not added to it"
    Call Log
    Return
  ${EndIf}
  WriteRegExpandStr HKCU "Environment" "Path" $0
  Call AnnounceEnvironment
FunctionEnd

; The size of our files in bytes, added to $R9.
!macro AddFileSize path
  ClearErrors
  FileOpen $0 "${path}" r
  ${IfNot} ${Errors}
    FileSeek $0 0 END $1
    FileClose $0
    IntOp $R9 $R9 + $1
  ${EndIf}
!macroend

Section "${PRODUCT_NAME}"
  SetShellVarContext current
  Call RemovePreviousInstallation

  SetOutPath "$INSTDIR"
  File "${BIN_DIR}\kelvor-toolbox.exe"
  File "${BIN_DIR}\WebView2Loader.dll"
  File "${BIN_DIR}\kelvor.exe"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ; An installation of 0.1.0 in this very folder: its uninstaller is ours, under its old name.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "UninstallString"
  ${If} $PreviousLocation == $INSTDIR
  ${AndIf} $0 == '"$INSTDIR\${OLD_UNINSTALLER}"'
    Delete "$INSTDIR\${OLD_UNINSTALLER}"
  ${EndIf}

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0

  ; The same values the app itself writes at start, so that it finds them in place and leaves them be.
  ; The command goes last: until it is written, a link still starts the program registered before.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:plexuna"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${APP_EXE}",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${APP_EXE}" "%1"'

  Call AddToUserPath

  ; Our files only: whatever else lies in the folder is not part of what uninstalling frees.
  StrCpy $R9 0
  !insertmacro AddFileSize "$INSTDIR\kelvor-toolbox.exe"
  !insertmacro AddFileSize "$INSTDIR\WebView2Loader.dll"
  !insertmacro AddFileSize "$INSTDIR\kelvor.exe"
  !insertmacro AddFileSize "$INSTDIR\${UNINSTALLER}"
  IntOp $R9 $R9 + 1023
  IntOp $R9 $R9 / 1024
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${APP_EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R9
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The program the shortcut on the stack starts ("" when it cannot be read), through the shell's
; IShellLinkW and IPersistFile.
Function un.ShortcutTarget
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $3 ""
  ; CLSID_ShellLink, IID_IShellLinkW, then IID_IPersistFile.
  System::Call "ole32::CoCreateInstance(g '{00021401-0000-0000-C000-000000000046}', p 0, i 1, g '{000214F9-0000-0000-C000-000000000046}', *p .r1) i.r4"
  ${If} $4 == 0
    System::Call "$1->0(g '{0000010b-0000-0000-C000-000000000046}', *p .r2) i.r4"
    ${If} $4 == 0
      ; IPersistFile::Load (STGM_READ), then IShellLinkW::GetPath.
      System::Call "$2->5(w r0, i 0) i.r4"
      ${If} $4 == 0
        System::Call "$1->3(w .r3, i ${NSIS_MAX_STRLEN}, p 0, i 0) i"
      ${EndIf}
      System::Call "$2->2()"
    ${EndIf}
    System::Call "$1->2()"
  ${EndIf}
  StrCpy $0 $3
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function un.onInit
  SetShellVarContext current
  Push $INSTDIR
  Call un.EnsureAppClosed
FunctionEnd

; Takes this folder off the user's PATH, wherever it stands in the list.
Function un.RemoveFromUserPath
  Call un.ReadUserPath
  ${If} $UserPathSafe == 0
  ${OrIf} $UserPath == ""
    Return
  ${EndIf}
  StrCpy $0 ";$UserPath;"
  StrCpy $2 0
  ${Do}
    Push $0
    Push ";$INSTDIR;"
    Call un.IndexOf
    Pop $1
    ${If} $1 < 0
      ${Break}
    ${EndIf}
    StrLen $3 ";$INSTDIR"
    IntOp $3 $3 + $1
    StrCpy $4 $0 $1
    StrCpy $0 $0 "" $3
    StrCpy $0 "$4$0"
    StrCpy $2 1
  ${Loop}
  ${If} $2 == 0
    Return
  ${EndIf}
  ; Drop the two separators added above.
  StrCpy $0 $0 "" 1
  StrCpy $0 $0 -1
  ${If} $0 == ""
    DeleteRegValue HKCU "Environment" "Path"
  ${Else}
    WriteRegExpandStr HKCU "Environment" "Path" $0
  ${EndIf}
  Call un.AnnounceEnvironment
FunctionEnd

Section "Uninstall"
  ; What is registered per user is removed only while it still belongs to this folder: an
  ; installation made since in another folder keeps its entry, its shortcut and the scheme.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${APP_EXE}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
  Push "${SHORTCUT}"
  Call un.ShortcutTarget
  Pop $0
  ${If} $0 == "$INSTDIR\${APP_EXE}"
    Delete "${SHORTCUT}"
  ${EndIf}
  Call un.RemoveFromUserPath

  ; Only the files this installer put there; a folder the user filled is not emptied.
  Delete "$INSTDIR\kelvor-toolbox.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\kelvor.exe"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
SectionEnd
