"""The Windows installer, run silently under Wine as a user would run it from a script.

A silent install must leave the three programs in the per-user programs folder, a Start-menu shortcut,
the plexuna: scheme pointing at the installed program and an entry in the user's list of installed
programs; the silent uninstall must take all of that away again and leave the user's data alone. Wine
has no WebView2 Runtime, so the installer's notice about it is seen through the test build's trace
(silent mode answers the message box by itself); a runtime registered per machine or per user silences
it.

    python3 installer_test.py <KELVOR-Toolbox-…-Setup.exe> <wine-run script>
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SETUP = WINE_RUN = None
SCHEME = r"HKCU\Software\Classes\plexuna"
UNINSTALL = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.zanthorix.toolbox"
WEBVIEW2 = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_KEYS = {"machine": rf"HKLM\SOFTWARE\WOW6432Node\{WEBVIEW2}", "user": rf"HKCU\Software\{WEBVIEW2}"}
DOWNLOAD = "https://developer.microsoft.com/microsoft-edge/webview2/"
PROGRAMS = ["kelvor-toolbox.exe", "WebView2Loader.dll", "kelvor.exe"]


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
            lines = file.read().splitlines()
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
            else:
                values[name] = data
    return values


def reg_value(key, name=""):
    return (reg_values(key) or {}).get(name)


def key_exists(key):
    return wine("reg", "query", key).returncode == 0


def delete_key(key):
    wine("reg", "delete", key, "/f")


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
        self.env = dict(os.environ, KELVOR_TEST_TRACE="Z:" + self.trace.replace("/", "\\"))
        for key in [SCHEME, UNINSTALL, *RUNTIME_KEYS.values()]:
            delete_key(key)

    def tearDown(self):
        for key in RUNTIME_KEYS.values():
            delete_key(key)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def install(self, *arguments, env=None):
        result = wine(SETUP, "/S", *arguments, env=env or self.env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def uninstall(self, folder):
        # The uninstaller normally copies itself away and returns at once; _?= keeps it in place, so
        # that its end is the end of the uninstallation. It cannot delete itself then.
        # NSIS takes the rest of the command line after _?= as the folder, unquoted, while Wine quotes an
        # argument that holds a space: the words are passed one by one.
        windows_folder = wine("winepath", "-w", folder).stdout.strip()
        result = wine(os.path.join(folder, "uninstall.exe"), "/S", *f"_?={windows_folder}".split(" "))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_silent_install_and_uninstall(self):
        local = windows_variable("LOCALAPPDATA")
        folder_windows = local + r"\Programs\KELVOR Toolbox"
        folder = unix_path(folder_windows)
        shortcut = os.path.join(unix_path(windows_variable("APPDATA")),
                                "Microsoft", "Windows", "Start Menu", "Programs", "KELVOR 工具箱.lnk")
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

        self.install()
        program = folder_windows + r"\kelvor-toolbox.exe"
        with self.subTest("the programs, the uninstaller and the shortcut are in place"):
            for name in PROGRAMS + ["uninstall.exe"]:
                self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)
            self.assertTrue(os.path.isfile(shortcut), shortcut)
        with self.subTest("the plexuna: scheme opens the installed program"):
            self.assertEqual(reg_value(SCHEME + r"\shell\open\command"), f'"{program}" "%1"')
            self.assertEqual(reg_value(SCHEME), "URL:plexuna")
            self.assertEqual(reg_value(SCHEME, "URL Protocol"), "")
        with self.subTest("the entry in the list of installed programs"):
            self.assertEqual(reg_value(UNINSTALL, "DisplayName"), "KELVOR 工具箱")
            self.assertEqual(reg_value(UNINSTALL, "DisplayVersion"), "0.1.0")
            self.assertEqual(reg_value(UNINSTALL, "Publisher"), "zanthorix")
            self.assertEqual(reg_value(UNINSTALL, "DisplayIcon"), f'"{program}",0')
            self.assertEqual(reg_value(UNINSTALL, "UninstallString"), f'"{folder_windows}\\uninstall.exe"')
            self.assertGreater(reg_value(UNINSTALL, "EstimatedSize"), 0)
        with self.subTest("without a WebView2 Runtime the installer says so and goes on"):
            trace = read_trace(self.trace)
            self.assertIn("message box ", trace)
            self.assertIn("WebView2", trace)
            self.assertIn(DOWNLOAD, trace)
        with self.subTest("the installed command-line program runs"):
            result = wine(os.path.join(folder, "kelvor.exe"), "--help")
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertIn("call", result.stdout)

        self.uninstall(folder)
        with self.subTest("nothing of ours is left"):
            self.assertEqual(os.listdir(folder), ["uninstall.exe"])
            self.assertFalse(os.path.exists(shortcut))
            self.assertFalse(key_exists(SCHEME))
            self.assertFalse(key_exists(UNINSTALL))
        with self.subTest("the user's data is untouched"):
            self.assertTrue(os.path.isfile(backup))
            self.assertTrue(os.path.isfile(config))

    def test_webview2_runtime_detection(self):
        cases = [
            # name, runtime key and version (None: none registered), language, expected notice or None
            ("per machine", "machine", "120.0.2210.91", "en_US.UTF-8", None),
            ("per user", "user", "120.0.2210.91", "en_US.UTF-8", None),
            ("a version of 0.0.0.0 means none", "machine", "0.0.0.0", "en_US.UTF-8", "was not found"),
            ("the notice in Chinese", None, None, "zh_CN.UTF-8", "需要 Microsoft Edge WebView2 运行时"),
        ]
        self.addCleanup(delete_key, UNINSTALL)
        self.addCleanup(delete_key, SCHEME)
        for number, (name, where, version, language, notice) in enumerate(cases):
            with self.subTest(name):
                if where:
                    added = wine("reg", "add", RUNTIME_KEYS[where], "/v", "pv", "/d", version, "/f")
                    self.assertEqual(added.returncode, 0, added.stderr)
                if os.path.exists(self.trace):
                    os.remove(self.trace)
                folder = os.path.join(self.scratch, f"install{number}")
                self.install("/D=Z:" + folder.replace("/", "\\"),
                             env=dict(self.env, LANG=language, LC_ALL=language))
                self.assertTrue(os.path.isfile(os.path.join(folder, "kelvor-toolbox.exe")))
                trace = read_trace(self.trace)
                if notice:
                    self.assertIn(notice, trace)
                    self.assertIn(DOWNLOAD, trace)
                else:
                    self.assertEqual(trace, "")
                if where:
                    delete_key(RUNTIME_KEYS[where])


if __name__ == "__main__":
    SETUP, WINE_RUN = (os.path.abspath(argument) for argument in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
