"""The app's lifecycle between processes. The single-instance guard: a second start hands its command
line to the running app, which routes a sign-in callback URL and brings its window forward, and the
second process ends with status 0. A first start with a callback URL routes it after set-up. Closing
the window ends the app with status 0.

Run inside Xvfb and a private D-Bus session:
    xvfb-run -a dbus-run-session -- python3 second_start.py <kelvor-toolbox>
"""

import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from suite_helpers import wait_for  # noqa: E402

APP = None
CALLBACK = "plexuna://oauth/callback?code=c0de&state=s7ate"
# A refusal whose description holds a bare "%": the sign-in must still learn of it.
REFUSAL = "plexuna://oauth/callback?state=s7ate&error=access_denied&error_description=100%"


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("padding", ctypes.c_long * 12)]


def close_main_window():
    """Asks the 1180x760 window to close the way a window manager does (WM_DELETE_WINDOW)."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
    window = int(re.search(r'(0x[0-9a-f]+) "KELVOR 工具箱"[^\n]*1180x760', tree).group(1), 16)
    xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XInternAtom.restype = ctypes.c_ulong
    display = ctypes.c_void_p(xlib.XOpenDisplay(None))
    message = XClientMessage(type=33, send_event=1, display=display.value, window=window, format=32,
                             message_type=xlib.XInternAtom(display, b"WM_PROTOCOLS", 0))
    message.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    xlib.XSendEvent(display, ctypes.c_ulong(window), 0, 0, ctypes.byref(message))
    xlib.XCloseDisplay(display)


class SecondStart(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kelvor-second-start-")
        self.trace = os.path.join(self.scratch, "trace")
        self.env = dict(os.environ, HOME=self.scratch, XDG_DATA_HOME=os.path.join(self.scratch, "data"),
                        XDG_CACHE_HOME=os.path.join(self.scratch, "cache"), KELVOR_TEST_TRACE=self.trace)
        self.first = None

    def tearDown(self):
        if self.first is not None and self.first.poll() is None:
            self.first.terminate()
            self.first.wait(timeout=20)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def lines(self):
        try:
            with open(self.trace, encoding="utf-8") as trace:
                # Start-up timing lines are the benchmark's.
                return [line for line in trace.read().splitlines()
                        if not line.startswith(("first-frame ", "first-screen "))]
        except FileNotFoundError:
            return []

    def start_first(self, *args):
        self.first = subprocess.Popen([APP, *args], env=self.env)
        wait_for(lambda: "ready" in self.lines(), 30, "the first instance to finish set-up")

    def test_second_start_forwards_callback_and_exits_zero(self):
        self.start_first()
        second = subprocess.run([APP, CALLBACK], env=self.env, timeout=30)
        self.assertEqual(second.returncode, 0)
        wait_for(lambda: "focus main" in self.lines(), 10, "the window to be focused")
        self.assertEqual(self.lines(), ["ready", "second start", f"deep-link {CALLBACK}", "focus main"])
        self.assertIsNone(self.first.poll(), "the first instance must keep running")

    def test_callbacks_with_bad_escapes_are_routed_too(self):
        self.start_first(REFUSAL)
        second = subprocess.run([APP, REFUSAL], env=self.env, timeout=30)
        self.assertEqual(second.returncode, 0)
        wait_for(lambda: "focus main" in self.lines(), 10, "the window to be focused")
        self.assertEqual(self.lines(), [f"deep-link {REFUSAL}", "ready", "second start", f"deep-link {REFUSAL}",
                                        "focus main"])

    def test_second_start_without_arguments_only_focuses(self):
        self.start_first()
        second = subprocess.run([APP], env=self.env, timeout=30)
        self.assertEqual(second.returncode, 0)
        wait_for(lambda: "focus main" in self.lines(), 10, "the window to be focused")
        self.assertEqual(self.lines(), ["ready", "second start", "focus main"])

    def test_first_start_routes_its_callback_url(self):
        self.start_first(CALLBACK)
        self.assertEqual(self.lines(), [f"deep-link {CALLBACK}", "ready"])

    def test_closing_the_window_exits_zero(self):
        self.start_first()
        close_main_window()
        self.assertEqual(self.first.wait(timeout=20), 0)
        # The name is free again: the next start becomes the running instance itself.
        self.start_again = subprocess.Popen([APP], env=self.env)
        try:
            wait_for(lambda: self.lines().count("ready") == 2, 30, "a new first instance")
        finally:
            self.start_again.terminate()
            self.start_again.wait(timeout=20)

    def test_closing_while_an_install_runs_asks_first_and_lets_it_finish(self):
        # A slow npm on the app's PATH: the install takes a few seconds and marks its start and its end.
        bin_dir = os.path.join(self.scratch, "bin")
        os.makedirs(bin_dir)
        started, finished = (os.path.join(self.scratch, name) for name in ("npm-started", "npm-finished"))
        npm = os.path.join(bin_dir, "npm")
        with open(npm, "w", encoding="utf-8") as script:
            script.write(f"""#!/bin/sh
case "$1" in
  prefix) echo "{self.scratch}/npm-global" ;;
  install) touch "{started}"; sleep 4; echo "added 1 package"; touch "{finished}" ;;
esac
""")
        os.chmod(npm, 0o755)
        answer = os.path.join(self.scratch, "answer")
        with open(answer, "w", encoding="utf-8") as file:
            file.write("no")
        self.env.update(PATH=bin_dir + os.pathsep + self.env.get("PATH", "/usr/bin:/bin"), SHELL="/bin/sh",
                        KELVOR_TEST_INSTALL_AT_START="codex", KELVOR_TEST_QUIT_ANSWER=answer)
        self.start_first()
        wait_for(lambda: os.path.exists(started), 20, "npm to start installing")
        question = "quit-question 正在安装 Codex 命令行，现在退出会中断安装。"

        # Declined: the app and npm go on.
        close_main_window()
        wait_for(lambda: "quit declined" in self.lines(), 10, "the question to be answered")
        self.assertIn(question, self.lines())
        self.assertIsNone(self.first.poll(), "the app must keep running when the user stays")

        # Confirmed: the app waits for npm to finish and then ends with status 0.
        with open(answer, "w", encoding="utf-8") as file:
            file.write("yes")
        close_main_window()
        self.assertEqual(self.first.wait(timeout=30), 0)
        self.assertTrue(os.path.exists(finished), "npm was ended before it finished")
        self.assertEqual(self.lines().count(question), 2)
        self.assertIn("quit after operation", self.lines())


if __name__ == "__main__":
    APP = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
