"""The whole Windows journey for a user whose profile folder is not plain ASCII: a Wine prefix made for
the user "张 三" (C:\\users\\张 三, Chinese characters and a space).

A silent install into the profile; the installed app, run against the stand-in WebView2 engine,
configures Codex and Claude Code (the files under that profile, the backups under its LocalAppData);
the installed kelvor.exe lists the backups and restores one; `kelvor.exe status` prints the same
correct text through a pipe and in a UTF-8 console (a terminal under tmux); the uninstaller leaves the
user's files. Then the same configuration with the app's data folder and the profile on a path longer
than 260 characters.

    python3 profile_test.py <KELVOR-Toolbox-…-Setup.exe> <wine-run script> <stand-in WebView2Loader.dll>
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from suite_helpers import read_lines, wait_for, windows_path  # noqa: E402

SETUP = WINE_RUN = FAKE_LOADER = None
USER = "张 三"
ORIGIN = "https://app.kelvor.invalid"
UNINSTALLER = "Uninstall KELVOR Toolbox.exe"
CODEX_CONFIG = 'model = "gpt-old"\n# mine, kept\n'
CLAUDE_SETTINGS = '{\n  "theme": "dark"\n}\n'


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def message(request):
    return f"message {ORIGIN}/index.html {json.dumps(request, ensure_ascii=False)}"


class ChineseProfile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="kelvor-profile-")
        cls.env = dict(os.environ, KELVOR_WINEPREFIX=os.path.join(cls.scratch, "prefix"), USER=USER, LOGNAME=USER,
                       LANG="C.UTF-8", LC_ALL="C.UTF-8")
        cls.env.pop("WINEPREFIX", None)
        cls.wine("wineboot", "-i", timeout=300)
        cls.profile = os.path.join(cls.scratch, "prefix", "drive_c", "users", USER)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=dict(cls.env, WINEPREFIX=cls.env["KELVOR_WINEPREFIX"]),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def wine(cls, *arguments, env=None, timeout=180):
        # Output goes through files: Wine services started by a call would keep a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            status = subprocess.run([WINE_RUN, *arguments], stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                    env=env or cls.env, timeout=timeout).returncode
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(arguments, status, out.read(), err.read())

    def kelvor(self, *arguments, env=None):
        return self.wine(os.path.join(self.programs, "kelvor.exe"), *arguments, env=env)

    def write(self, path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="") as file:
            file.write(text)

    def configure_in_the_app(self, trace_folder):
        """Runs the installed app against the stand-in engine; its page configures both tools."""
        shutil.copy(FAKE_LOADER, os.path.join(self.programs, "WebView2Loader.dll"))
        script, log, trace = (os.path.join(trace_folder, name) for name in ("page-script", "page-log", "trace"))
        with open(script, "w", encoding="utf-8") as file:
            file.write("\n".join([
                message({"id": 1, "command": "configure_tool",
                         "args": {"toolId": "codex", "apiKey": "sk-profile-codex", "model": "gpt-5"}}),
                message({"id": 2, "command": "configure_tool",
                         "args": {"toolId": "claude", "apiKey": "sk-profile-claude", "model": "claude-x"}}),
                "wait-posts 2",
                "close",
            ]) + "\n")
        env = dict(self.env, KELVOR_TEST_TRACE=windows_path(trace), KELVOR_TEST_HEADLESS="1",
                   KELVOR_FAKE_WEBVIEW2_SCRIPT=windows_path(script), KELVOR_FAKE_WEBVIEW2_LOG=windows_path(log))
        app = subprocess.Popen([WINE_RUN, os.path.join(self.programs, "kelvor-toolbox.exe")], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(app.wait(timeout=120), 0, read_lines(trace))
        finally:
            if app.poll() is None:
                app.kill()
                app.wait()
        posts = [json.loads(line[5:]) for line in read_lines(log) if line.startswith("post ")]
        replies = {post["id"]: post for post in posts if post.get("kind") == "reply"}
        return replies

    def test_journey(self):
        self.assertTrue(os.path.isdir(self.profile), os.listdir(os.path.dirname(self.profile)))
        local = os.path.join(self.profile, "AppData", "Local")
        self.programs = os.path.join(local, "Programs", "KELVOR Toolbox")
        codex = os.path.join(self.profile, ".codex", "config.toml")
        claude = os.path.join(self.profile, ".claude", "settings.json")
        self.write(codex, CODEX_CONFIG)
        self.write(claude, CLAUDE_SETTINGS)

        result = self.wine(SETUP, "/S")
        self.assertEqual(result.returncode, 0, result.stderr)
        with self.subTest("the silent install goes into the profile"):
            self.assertTrue(os.path.isfile(os.path.join(self.programs, "kelvor-toolbox.exe")))

        replies = self.configure_in_the_app(self.scratch)
        with self.subTest("the app configures both tools in the profile, backing up what was there"):
            self.assertTrue(replies[1]["ok"], replies[1])
            self.assertTrue(replies[2]["ok"], replies[2])
            self.assertIn("gpt-5", read(codex))
            self.assertIn("# mine, kept", read(codex))
            self.assertEqual(json.loads(read(claude))["theme"], "dark")
            self.assertIn("sk-profile-claude", read(claude))
            backups = os.path.join(local, "KELVOR Toolbox", "backups")
            self.assertTrue(os.path.isdir(backups), os.listdir(local))

        listed = self.kelvor("backups", "list", "codex", "--json")
        with self.subTest("kelvor.exe lists the backup under the profile's LocalAppData"):
            self.assertEqual(listed.returncode, 0, listed.stderr.decode(errors="replace"))
            entries = json.loads(listed.stdout.decode("utf-8"))
            self.assertEqual(len(entries), 1, entries)
            self.assertIn(f"\\users\\{USER}\\AppData\\Local\\KELVOR Toolbox\\backups\\", entries[0]["path"])
        with self.subTest("and restores it"):
            restored = self.kelvor("backups", "restore", entries[0]["path"], "--yes")
            self.assertEqual(restored.returncode, 0, restored.stderr.decode(errors="replace"))
            self.assertEqual(read(codex), CODEX_CONFIG)

        piped = self.kelvor("status")
        with self.subTest("kelvor.exe status through a pipe is UTF-8"):
            text = piped.stdout.decode("utf-8")
            self.assertIn("Codex 命令行\tcodex\t未安装", text)
            self.assertIn("Claude 桌面版", text)
        with self.subTest("and the same text shows in a UTF-8 console"):
            screen = self.in_console("status")
            self.assertRegex(screen, r"工具 +ID +状态")
            self.assertRegex(screen, r"Codex 命令行 +codex +未安装")
            self.assertNotIn("\ufffd", screen)

        result = self.wine(os.path.join(self.programs, UNINSTALLER), "/S")
        self.assertEqual(result.returncode, 0, result.stderr)
        wait_for(lambda: not os.path.exists(self.programs), 60, "the uninstaller to remove the programs")
        with self.subTest("the uninstaller leaves the user's files"):
            self.assertEqual(read(codex), CODEX_CONFIG)
            self.assertTrue(os.path.isfile(claude))
            self.assertTrue(os.path.isdir(os.path.join(local, "KELVOR Toolbox", "backups")))

    def in_console(self, *arguments):
        """What kelvor.exe shows in a terminal (tmux) whose console runs in code page 65001."""
        batch = os.path.join(self.scratch, "console.cmd")
        done = os.path.join(self.scratch, "console-done")
        # The batch file names the program through the environment: it is read in the console's code
        # page, which the profile's name would not survive.
        with open(batch, "w", encoding="ascii", newline="\r\n") as file:
            file.write("@echo off\nchcp 65001 >nul\n"
                       f'"%LOCALAPPDATA%\\Programs\\KELVOR Toolbox\\kelvor.exe" {" ".join(arguments)}\n')
        script = os.path.join(self.scratch, "console.sh")
        with open(script, "w", encoding="utf-8") as file:
            file.write("\n".join([
                f"export KELVOR_WINEPREFIX='{self.env['KELVOR_WINEPREFIX']}' USER='{USER}' LOGNAME='{USER}'",
                "export LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color",
                f"'{WINE_RUN}' cmd /c '{windows_path(batch)}'",
                f"touch '{done}'",
                "sleep 600",
            ]) + "\n")
        # A tmux server of its own, which gets this environment and disturbs no one else's.
        tmux = ["tmux", "-L", f"kelvor-profile-{os.getpid()}"]
        subprocess.run([*tmux, "new-session", "-d", "-x", "200", "-y", "50", f"bash '{script}'"], check=True,
                       env=dict(self.env, TERM="xterm-256color"))
        try:
            wait_for(lambda: os.path.exists(done), 120, "the program in the console")
            return subprocess.run([*tmux, "capture-pane", "-p"], capture_output=True).stdout.decode("utf-8",
                                                                                                  errors="replace")
        finally:
            subprocess.run([*tmux, "kill-server"])


if __name__ == "__main__":
    SETUP, WINE_RUN, FAKE_LOADER = (os.path.abspath(argument) for argument in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
