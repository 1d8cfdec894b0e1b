"""The demo's scripts: the desktop entry that brings plexuna: links back to the app, and the set-up
mode that `make run` uses.

The entry is written by scripts/demo-desktop-entry for stand-in programs (shell scripts that note their
arguments) in folders with and without characters that need quoting. Each entry must validate, and
GLib (which follows the desktop entry format) must start the program with the link. xdg-open without
a desktop environment (its generic mode) must do so too where the path needs no quoting: that is how
browser sign-in comes back to the app in a plain X session.

    python3 demo_scripts_test.py <source folder>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = None
LINK = "plexuna://oauth/callback?code=c0de&state=s7ate"

STAND_IN = """#!/bin/sh
printf '%s\\n' "$0" "$@" > "$KELVOR_ARGUMENTS_FILE"
"""


class DesktopEntry(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kelvor-demo-entry-")
        self.arguments = os.path.join(self.scratch, "arguments")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def stand_in(self, folder_name):
        folder = os.path.join(self.scratch, folder_name)
        os.makedirs(folder)
        program = os.path.join(folder, "kelvor-toolbox")
        with open(program, "w", encoding="utf-8") as file:
            file.write(STAND_IN)
        os.chmod(program, 0o755)
        return program

    def write_entry(self, program, data_home):
        applications = os.path.join(data_home, "applications")
        os.makedirs(applications, exist_ok=True)
        entry = os.path.join(applications, "kelvor-toolbox-dev.desktop")
        text = subprocess.run([os.path.join(SOURCE, "scripts", "demo-desktop-entry"), program],
                              capture_output=True, text=True, check=True).stdout
        with open(entry, "w", encoding="utf-8") as file:
            file.write(text)
        return entry, text

    def received(self):
        with open(self.arguments, encoding="utf-8") as file:
            return file.read().splitlines()

    def test_entries_validate_and_start_the_program_with_the_link(self):
        cases = [
            # folder name, whether Exec= quotes the program
            ("build-dev", False),
            ("with space", True),
            ('odd "quote" $dollar \\backslash `tick`', True),
        ]
        for number, (name, quoted) in enumerate(cases):
            with self.subTest(name):
                program = self.stand_in(name)
                entry, text = self.write_entry(program, os.path.join(self.scratch, f"data{number}"))
                exec_line = next(line for line in text.splitlines() if line.startswith("Exec="))
                if quoted:
                    self.assertTrue(exec_line.startswith('Exec="'), exec_line)
                else:
                    self.assertEqual(exec_line, f"Exec={program} %u")
                self.assertIn(f"TryExec={program.replace(chr(92), chr(92) * 2)}", text.splitlines())
                self.assertIn("Name=KELVOR 工具箱 (dev)", text.splitlines())
                self.assertIn("MimeType=x-scheme-handler/plexuna;", text.splitlines())

                validate = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
                self.assertEqual(validate.returncode, 0, validate.stdout + validate.stderr)

                env = dict(os.environ, KELVOR_ARGUMENTS_FILE=self.arguments)
                subprocess.run(["gio", "launch", entry, LINK], env=env, check=True, timeout=60,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                self.assertEqual(self.received(), [program, LINK])
                os.remove(self.arguments)

    def test_xdg_open_in_generic_mode_starts_the_program(self):
        program = self.stand_in("build-dev")
        data_home = os.path.join(self.scratch, "data")
        self.write_entry(program, data_home)
        empty = os.path.join(self.scratch, "empty")
        os.makedirs(empty)
        # No desktop environment: xdg-utils' generic mode, with only this entry to find.
        env = {key: value for key, value in os.environ.items()
               if key not in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                              "BROWSER", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(XDG_CURRENT_DESKTOP="X-Generic", DISPLAY=os.environ.get("DISPLAY", ":0"), XDG_DATA_HOME=data_home,
                   XDG_DATA_DIRS=empty, XDG_CONFIG_HOME=os.path.join(self.scratch, "config"),
                   XDG_CONFIG_DIRS=empty, HOME=self.scratch, KELVOR_ARGUMENTS_FILE=self.arguments)
        subprocess.run(["xdg-mime", "default", "kelvor-toolbox-dev.desktop", "x-scheme-handler/plexuna"], env=env,
                       check=True, timeout=60)
        opened = subprocess.run(["xdg-open", LINK], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(opened.returncode, 0, opened.stdout + opened.stderr)
        self.assertEqual(self.received(), [program, LINK])

    def test_bad_program_paths_are_refused(self):
        for program, message in [("relative/kelvor-toolbox", "must be absolute"),
                                 ("/tmp/line\nbreak/kelvor-toolbox", "line break")]:
            with self.subTest(program):
                result = subprocess.run([os.path.join(SOURCE, "scripts", "demo-desktop-entry"), program],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")


class DemoSetUp(unittest.TestCase):
    def test_make_run_prepares_no_windows_lane(self):
        with self.subTest("make run sets up in demo mode only"):
            plan = subprocess.run(["make", "-n", "-C", SOURCE, "run"], capture_output=True, text=True, check=True)
            lines = [line.strip() for line in plan.stdout.splitlines()]
            self.assertIn("scripts/setup --demo", lines)
            self.assertNotIn("scripts/setup", lines)
        with self.subTest("demo mode creates no Wine prefix and restores no WebView2 SDK"):
            scratch = tempfile.mkdtemp(prefix="kelvor-setup-")
            try:
                prefix, cache = os.path.join(scratch, "wine"), os.path.join(scratch, "nuget")
                env = dict(os.environ, KELVOR_WINEPREFIX=prefix, KELVOR_NUGET_CACHE=cache)
                result = subprocess.run([os.path.join(SOURCE, "scripts", "setup"), "--demo"], env=env,
                                        capture_output=True, text=True, timeout=240)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertFalse(os.path.exists(prefix))
                self.assertFalse(os.path.exists(cache))
            finally:
                shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    SOURCE = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
