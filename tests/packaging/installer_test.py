"""The Windows installer, run silently under Wine as a user would run it from a script.

A silent install must leave the three programs in the per-user programs folder, a Start-menu shortcut,
the plexuna: scheme pointing at the installed program, the folder on the user's PATH and an entry in
the user's list of installed programs; the uninstaller must take all of that away again and leave the
user's data alone. Wine has no WebView2 Runtime, so the installer's notice about it is seen through the
test build's trace (silent mode answers the message box by itself); a runtime registered per machine or
per user silences it.

On users' machines the installer meets folders that are not empty, an installation in another folder
and a running app: setup refuses a folder of another program, removes an installation elsewhere, and
asks a running app of the installation (run here against the stand-in WebView2 engine) to quit.

    python3 installer_test.py <KELVOR-Toolbox-…-Setup.exe> <wine-run script> <stand-in WebView2Loader.dll>
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import wine_prefix  # noqa: E402
from suite_helpers import read_lines, wait_for, windows_path  # noqa: E402

SETUP = WINE_RUN = FAKE_LOADER = None
SCHEME = r"HKCU\Software\Classes\plexuna"
UNINSTALL = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.zanthorix.toolbox"
WEBVIEW2 = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_KEYS = {"machine": rf"HKLM\SOFTWARE\WOW6432Node\{WEBVIEW2}", "user": rf"HKCU\Software\{WEBVIEW2}"}
DOWNLOAD = "https://developer.microsoft.com/microsoft-edge/webview2/"
PROGRAMS = ["kelvor-toolbox.exe", "WebView2Loader.dll", "kelvor.exe"]
UNINSTALLER = "Uninstall KELVOR Toolbox.exe"
ENVIRONMENT = r"HKCU\Environment"
SHORTCUT_NAME = "KELVOR 工具箱.lnk"
# A refusal in silent mode.
REFUSED = 2


def wine(*arguments, env=None, timeout=120):
    # Output goes through files, not pipes: Wine services started by a call would keep a pipe open.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run([WINE_RUN, *arguments], stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env,
                                timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(arguments, status, out.read().decode(errors="replace"),
                                           err.read().decode(errors="replace"))


def windows_variable(name):
    return wine("cmd", "/c", f"echo %{name}%").stdout.strip()


def unix_path(windows_path):
    return wine("winepath", "-u", windows_path).stdout.strip()


def reg_values(key):
    """The values of a key ("" for the default value), or None when the key is missing. Read from an
    export, which is UTF-16 whatever the locale, where reg query would print in the console's code page."""
    with tempfile.TemporaryDirectory() as scratch:
        export = os.path.join(scratch, "key.reg")
        if wine("reg", "export", key, "Z:" + export.replace("/", "\\"), "/y").returncode != 0:
            return None
        with open(export, encoding="utf-16") as file:
            # Long binary values go on over several lines, each but the last ending in a backslash.
            lines = re.sub(r"\\\n\s*", "", file.read()).splitlines()
    values = {}
    section = 0
    for line in lines:
        if line.startswith("["):
            section += 1
        elif section == 1 and "=" in line and line[0] in '"@':
            name, data = re.fullmatch(r'(@|"(?:[^"\\]|\\.)*")=(.*)', line).groups()
            name = "" if name == "@" else re.sub(r"\\(.)", r"\1", name[1:-1])
            if data.startswith('"'):
                values[name] = re.sub(r"\\(.)", r"\1", data[1:-1])
            elif data.startswith("dword:"):
                values[name] = int(data[6:], 16)
            elif data.startswith("hex(2):"):
                # REG_EXPAND_SZ: UTF-16 text with its terminating NUL.
                values[name] = bytes.fromhex(data[7:].replace(",", "")).decode("utf-16-le").rstrip("\0")
            else:
                values[name] = data
    return values


def reg_value(key, name=""):
    return (reg_values(key) or {}).get(name)


def key_exists(key):
    return wine("reg", "query", key).returncode == 0


def delete_key(key):
    wine("reg", "delete", key, "/f")


def snapshot(folder):
    """Every file below a folder with its size, time and content, to see that nothing was touched."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as file:
                files[os.path.relpath(path, folder)] = (os.path.getmtime(path), file.read())
    return files


def read_trace(path):
    try:
        with open(path, encoding="utf-16-le") as file:
            return file.read()
    except FileNotFoundError:
        return ""


class Installer(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kelvor-installer-")
        self.trace = os.path.join(self.scratch, "trace")
        self.env = dict(os.environ, KELVOR_TEST_TRACE=windows_path(self.trace))
        for key in [SCHEME, UNINSTALL, *RUNTIME_KEYS.values()]:
            delete_key(key)
        wine("reg", "delete", ENVIRONMENT, "/v", "Path", "/f")
        self.temp = unix_path(windows_variable("TEMP"))
        self.log = os.path.join(self.temp, "KELVOR Toolbox Setup.log")
        if os.path.exists(self.log):
            os.remove(self.log)
        self.shortcut = os.path.join(unix_path(windows_variable("APPDATA")),
                                     "Microsoft", "Windows", "Start Menu", "Programs", SHORTCUT_NAME)
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        for key in [SCHEME, UNINSTALL, *RUNTIME_KEYS.values()]:
            delete_key(key)
        wine("reg", "delete", ENVIRONMENT, "/v", "Path", "/f")
        if os.path.exists(self.shortcut):
            os.remove(self.shortcut)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def folder(self, name):
        return os.path.join(self.scratch, name)

    def run_setup(self, folder=None, env=None):
        # /D= must come last and unquoted, however many spaces the folder holds: see uninstall_in_place.
        arguments = ("/D=" + windows_path(folder)).split(" ") if folder else []
        return wine(SETUP, "/S", *arguments, env=env or self.env)

    def install(self, folder=None, env=None):
        result = self.run_setup(folder, env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def uninstall_in_place(self, folder):
        # _?= keeps the uninstaller in place, so that its end is the end of the uninstallation; it
        # cannot delete itself then. NSIS takes the rest of the command line after _?= as the folder,
        # unquoted, while Wine quotes an argument that holds a space: the words are passed one by one.
        return wine(os.path.join(folder, UNINSTALLER), "/S", *f"_?={windows_path(folder)}".split(" "))

    def log_lines(self):
        try:
            with open(self.log, encoding="utf-16") as file:
                return file.read().splitlines()
        except FileNotFoundError:
            return []

    def user_path(self):
        return reg_value(ENVIRONMENT, "Path")

    def test_silent_install_and_uninstall(self):
        local = windows_variable("LOCALAPPDATA")
        folder_windows = local + r"\Programs\KELVOR Toolbox"
        folder = unix_path(folder_windows)
        # The user's data, which the uninstaller must leave alone: a backup and a tool's configuration.
        backup = os.path.join(unix_path(local + r"\KELVOR Toolbox"), "backups", "codex", "config.toml.bak")
        config = os.path.join(unix_path(windows_variable("USERPROFILE")), ".codex", "config.toml")
        created = []
        for path in (backup, config):
            if not os.path.exists(path):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as file:
                    file.write("model = \"x\"\n")
                created.append(path)
        self.addCleanup(lambda: [os.remove(path) for path in created if os.path.exists(path)])
        self.addCleanup(lambda: shutil.rmtree(folder, ignore_errors=True))
        # A PATH of the user's own, which keeps its entries.
        wine("reg", "add", ENVIRONMENT, "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", r"C:\tools;%USERPROFILE%\bin", "/f")

        self.install()
        program = folder_windows + r"\kelvor-toolbox.exe"
        with self.subTest("the programs, the uninstaller and the shortcut are in place"):
            self.assertEqual(sorted(os.listdir(folder)), sorted(PROGRAMS + [UNINSTALLER]))
            self.assertTrue(os.path.isfile(self.shortcut), self.shortcut)
        with self.subTest("the plexuna: scheme opens the installed program"):
            self.assertEqual(reg_value(SCHEME + r"\shell\open\command"), f'"{program}" "%1"')
            self.assertEqual(reg_value(SCHEME), "URL:plexuna")
            self.assertEqual(reg_value(SCHEME, "URL Protocol"), "")
        with self.subTest("the entry in the list of installed programs"):
            self.assertEqual(reg_value(UNINSTALL, "DisplayName"), "KELVOR 工具箱")
            self.assertEqual(reg_value(UNINSTALL, "DisplayVersion"), "0.1.0")
            self.assertEqual(reg_value(UNINSTALL, "Publisher"), "zanthorix")
            self.assertEqual(reg_value(UNINSTALL, "DisplayIcon"), f'"{program}",0')
            self.assertEqual(reg_value(UNINSTALL, "InstallLocation"), folder_windows)
            self.assertEqual(reg_value(UNINSTALL, "UninstallString"), f'"{folder_windows}\\{UNINSTALLER}"')
            ours = sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder))
            self.assertEqual(reg_value(UNINSTALL, "EstimatedSize"), (ours + 1023) // 1024)
        with self.subTest("the folder is added to the user's PATH, after what was there"):
            self.assertEqual(self.user_path(), r"C:\tools;%USERPROFILE%\bin;" + folder_windows)
        with self.subTest("without a WebView2 Runtime the installer says so and goes on"):
            trace = read_trace(self.trace)
            self.assertIn("message box ", trace)
            self.assertIn("WebView2", trace)
            self.assertIn(DOWNLOAD, trace)
        with self.subTest("the installed command-line program runs, found on the PATH"):
            result = wine("cmd", "/c", "kelvor.exe --help")
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertIn("call", result.stdout)

        # The uninstaller as Apps & Features runs it: it copies itself away, starts the copy and
        # returns at once; the copy then removes the folder.
        result = wine(os.path.join(folder, UNINSTALLER), "/S")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        wait_for(lambda: not os.path.exists(folder), 60, "the uninstaller to remove the folder")
        with self.subTest("nothing of ours is left"):
            self.assertFalse(os.path.exists(self.shortcut))
            self.assertFalse(key_exists(SCHEME))
            self.assertFalse(key_exists(UNINSTALL))
            self.assertEqual(self.user_path(), r"C:\tools;%USERPROFILE%\bin")
        with self.subTest("the user's data is untouched"):
            self.assertTrue(os.path.isfile(backup))
            self.assertTrue(os.path.isfile(config))

    def test_a_folder_that_is_not_ours(self):
        def other_program(folder):
            os.makedirs(folder)
            with open(os.path.join(folder, "uninstall.exe"), "wb") as file:
                file.write(b"MZ another program's uninstaller")
            with open(os.path.join(folder, "notes.txt"), "w", encoding="utf-8") as file:
                file.write("mine\n")

        cases = [
            # name, how the folder is prepared, refused
            ("another program's folder with its own uninstall.exe", other_program, True),
            ("a user's folder with a file", lambda folder: other_program(folder) or
             os.remove(os.path.join(folder, "uninstall.exe")), True),
            ("an empty folder", os.makedirs, False),
            ("a folder that does not exist yet", lambda folder: None, False),
        ]
        for number, (name, prepare, refused) in enumerate(cases):
            with self.subTest(name):
                delete_key(UNINSTALL)
                folder = self.folder(f"target{number}")
                prepare(folder)
                before = snapshot(folder) if os.path.isdir(folder) else None
                result = self.run_setup(folder)
                if refused:
                    self.assertEqual(result.returncode, REFUSED)
                    self.assertEqual(snapshot(folder), before)
                    self.assertFalse(key_exists(UNINSTALL))
                    self.assertIn(f"refused: {windows_path(folder)} holds files that are not part of this "
                                  "installation", self.log_lines())
                else:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertEqual(sorted(os.listdir(folder)), sorted(PROGRAMS + [UNINSTALLER]))

        with self.subTest("a file the user put into our folder: setup again keeps it, the size leaves it out"):
            folder = self.folder("target3")
            with open(os.path.join(folder, "big.dat"), "wb") as file:
                file.truncate(50 * 1024 * 1024)
            self.install(folder)
            ours = sum(os.path.getsize(os.path.join(folder, name)) for name in PROGRAMS + [UNINSTALLER])
            self.assertEqual(reg_value(UNINSTALL, "EstimatedSize"), (ours + 1023) // 1024)
            result = self.uninstall_in_place(folder)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertEqual(sorted(os.listdir(folder)), sorted(["big.dat", UNINSTALLER]))

    def test_one_installation_per_user(self):
        first, second = self.folder("first place"), self.folder("second place")
        self.install(first)
        self.install(second)
        with self.subTest("installing into another folder removes the installation in the first"):
            self.assertFalse(os.path.exists(first))
            self.assertEqual(sorted(os.listdir(second)), sorted(PROGRAMS + [UNINSTALLER]))
            self.assertEqual(reg_value(UNINSTALL, "InstallLocation"), windows_path(second))
            self.assertEqual(self.user_path(), windows_path(second))
            self.assertTrue(os.path.isfile(self.shortcut))

        # A copy left behind elsewhere (as setup before this one left them) is uninstalled: it takes
        # away its own files and nothing that belongs to the installation in use.
        orphan = self.folder("orphan")
        shutil.copytree(second, orphan)
        result = self.uninstall_in_place(orphan)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with self.subTest("an uninstaller leaves what points into another folder"):
            self.assertEqual(os.listdir(orphan), [UNINSTALLER])
            self.assertEqual(reg_value(UNINSTALL, "InstallLocation"), windows_path(second))
            self.assertEqual(reg_value(SCHEME + r"\shell\open\command"),
                             f'"{windows_path(second)}\\kelvor-toolbox.exe" "%1"')
            self.assertTrue(os.path.isfile(self.shortcut))
            self.assertEqual(self.user_path(), windows_path(second))

    def test_versions_over_each_other(self):
        # The installed version as the Uninstall entry tells it; a real build of another version is
        # installed over this one in the release test (tests/packaging/dist_test.py).
        folder = self.folder("versions")
        self.install(folder)
        note = os.path.join(folder, "user-note.txt")
        cases = [
            # name, version installed, refused
            ("an older one is upgraded", "0.0.9", False),
            ("the same one is installed again", "0.1.0", False),
            ("a newer one is not replaced by this older setup", "0.2.0", True),
            ("versions compare by number, not by text", "0.10.0", True),
        ]
        for name, installed, refused in cases:
            with self.subTest(name):
                wine("reg", "add", UNINSTALL, "/v", "DisplayVersion", "/d", installed, "/f")
                with open(note, "w", encoding="utf-8") as file:
                    file.write(installed)
                before = snapshot(folder)
                result = self.run_setup(folder)
                if refused:
                    self.assertEqual(result.returncode, REFUSED)
                    self.assertEqual(snapshot(folder), before)
                    self.assertEqual(reg_value(UNINSTALL, "DisplayVersion"), installed)
                    self.assertIn(f"refused: version {installed} is installed, which is newer than 0.1.0",
                                  self.log_lines())
                else:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertEqual(reg_value(UNINSTALL, "DisplayVersion"), "0.1.0")
                    with open(note, encoding="utf-8") as file:
                        self.assertEqual(file.read(), installed)

    def start_app(self, folder, steps, program=None):
        """Starts the app of a folder (or through `program`, another path to it) against the stand-in
        engine, whose page plays the steps and then stays open; returns the process and the app's
        trace file."""
        shutil.copy(FAKE_LOADER, os.path.join(folder, "WebView2Loader.dll"))
        trace, script = os.path.join(folder, "app-trace"), os.path.join(folder, "page-script")
        ready = os.path.join(self.scratch, "page-ready")
        if os.path.exists(ready):
            os.remove(ready)
        with open(script, "w", encoding="utf-8") as file:
            file.write("\n".join([f"touch {windows_path(ready)}", *steps]) + "\n")
        env = dict(self.env, KELVOR_TEST_TRACE=windows_path(trace), KELVOR_TEST_HEADLESS="1",
                   KELVOR_FAKE_WEBVIEW2_SCRIPT=windows_path(script),
                   KELVOR_FAKE_WEBVIEW2_LOG=windows_path(os.path.join(folder, "page-log")))
        process = subprocess.Popen([WINE_RUN, program or os.path.join(folder, "kelvor-toolbox.exe")], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        wait_for(lambda: os.path.exists(ready) and "ready" in read_lines(trace), 60, "the app to start")
        return process, trace

    def test_setup_and_uninstall_while_the_app_runs(self):
        folder = self.folder("installed")
        self.install(folder)

        # The same app started from another folder is not this installation's: setup leaves it running.
        elsewhere = self.folder("elsewhere")
        shutil.copytree(folder, elsewhere)
        stranger, _ = self.start_app(elsewhere, [])
        self.install(folder)
        with self.subTest("an app of another folder is not asked to quit"):
            self.assertIsNone(stranger.poll())
        stranger.kill()
        stranger.wait()

        # The installed app started through a drive letter mapped onto its folder (subst, or a profile
        # moved to another drive): its image path reads differently, it is still the installed file.
        drive = os.path.join(os.environ["KELVOR_WINEPREFIX"], "dosdevices", "k:")
        os.symlink(folder, drive)
        try:
            mapped, mapped_trace = self.start_app(folder, [], program="K:\\kelvor-toolbox.exe")
            self.install(folder)
            with self.subTest("setup asks the installed app to quit when it runs through another path"):
                self.assertEqual(mapped.wait(timeout=30), 0)
                self.assertIn("quit requested", read_lines(mapped_trace))
        finally:
            if mapped.poll() is None:
                mapped.kill()
                mapped.wait()
            os.remove(drive)

        app, trace = self.start_app(folder, [])
        self.install(folder)
        with self.subTest("setup asks the installed app to quit as the tray's 退出 does, then replaces it"):
            self.assertEqual(app.wait(timeout=30), 0)
            lines = read_lines(trace)
            self.assertIn("quit requested", lines)
            self.assertIn("tray removed", lines)
            self.assertEqual(lines[-1], "exit 0")
            with open(os.path.join(folder, "WebView2Loader.dll"), "rb") as installed, open(FAKE_LOADER, "rb") as fake:
                self.assertNotEqual(installed.read(), fake.read())

        # An app that does not answer (its UI thread is blocked for 25 s) keeps both setup and the
        # uninstaller from touching anything.
        for name, run in [("setup", lambda: self.run_setup(folder)),
                          ("the uninstaller", lambda: self.uninstall_in_place(folder))]:
            with self.subTest(f"{name} refuses while the app does not quit"):
                hung, _ = self.start_app(folder, ["hang 25000"])
                before = snapshot(folder)
                started = time.monotonic()
                result = run()
                self.assertEqual(result.returncode, REFUSED, result.stdout + result.stderr)
                self.assertGreaterEqual(time.monotonic() - started, 9)
                ours = PROGRAMS + [UNINSTALLER]
                self.assertEqual({name: data for name, data in snapshot(folder).items() if name in ours},
                                 {name: data for name, data in before.items() if name in ours})
                self.assertEqual(len(before.keys() & set(ours)), len(ours))
                self.assertEqual(reg_value(UNINSTALL, "InstallLocation"), windows_path(folder))
                self.assertIn(f"refused: {windows_path(folder)}\\kelvor-toolbox.exe is running and did not quit "
                              "within 10 seconds", self.log_lines())
                # The request waits in its queue: once the page answers again, the app ends.
                self.assertEqual(hung.wait(timeout=60), 0)

    def test_webview2_runtime_detection(self):
        cases = [
            # name, runtime key and version (None: none registered), language, expected notice or None
            ("per machine", "machine", "120.0.2210.91", "en_US.UTF-8", None),
            ("per user", "user", "120.0.2210.91", "en_US.UTF-8", None),
            ("a version of 0.0.0.0 means none", "machine", "0.0.0.0", "en_US.UTF-8", "was not found"),
            ("the notice in Chinese", None, None, "zh_CN.UTF-8", "需要 Microsoft Edge WebView2 运行时"),
        ]
        # One folder for all: setup over an installation of its own folder is the quick path.
        folder = self.folder("install")
        for name, where, version, language, notice in cases:
            with self.subTest(name):
                if where:
                    added = wine("reg", "add", RUNTIME_KEYS[where], "/v", "pv", "/d", version, "/f")
                    self.assertEqual(added.returncode, 0, added.stderr)
                if os.path.exists(self.trace):
                    os.remove(self.trace)
                self.install(folder, env=dict(self.env, LANG=language, LC_ALL=language))
                self.assertTrue(os.path.isfile(os.path.join(folder, "kelvor-toolbox.exe")))
                trace = read_trace(self.trace)
                if notice:
                    self.assertIn(notice, trace)
                    self.assertIn(DOWNLOAD, trace)
                else:
                    self.assertEqual(trace, "")
                if where:
                    delete_key(RUNTIME_KEYS[where])


# The app runs in some of the cases: a prefix of the suite's own, started under its display.
setUpModule, tearDownModule = wine_prefix.module_fixtures(lambda: WINE_RUN)


if __name__ == "__main__":
    SETUP, WINE_RUN, FAKE_LOADER = (os.path.abspath(argument) for argument in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
