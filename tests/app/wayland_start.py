"""The desktop app on Wayland: started against weston (headless back end, pixman renderer) with no X
server to fall back to, it paints its first screen, its interface answers the session restore in the
web process, and SIGTERM ends it with status 0.

Run inside a private D-Bus session with an unlocked keyring (scripts/test-env):
    scripts/test-env python3 wayland_start.py <kelvor-toolbox>
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from suite_helpers import wait_for  # noqa: E402
from weston_headless import WestonHeadless  # noqa: E402

APP = None


class WaylandStart(unittest.TestCase):
    def setUp(self):
        self.weston = WestonHeadless()
        self.scratch = tempfile.mkdtemp(prefix="kelvor-wayland-start-")
        self.trace = os.path.join(self.scratch, "trace")
        self.env = self.weston.client_env(dict(
            os.environ, HOME=self.scratch, XDG_DATA_HOME=os.path.join(self.scratch, "data"),
            XDG_CONFIG_HOME=os.path.join(self.scratch, "config"), XDG_CACHE_HOME=os.path.join(self.scratch, "cache"),
            KELVOR_TEST_TRACE=self.trace, KELVOR_TEST_TRACE_REPLIES="1"))
        self.app = None

    def tearDown(self):
        if self.app is not None and self.app.poll() is None:
            self.app.kill()
            self.app.wait()
        self.weston.stop()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def lines(self):
        try:
            with open(self.trace, encoding="utf-8") as trace:
                return [line.split() for line in trace.read().splitlines()]
        except FileNotFoundError:
            return []

    def traced(self, *words):
        return any(line[:len(words)] == list(words) for line in self.lines())

    def test_paints_the_first_screen_and_quits_cleanly(self):
        self.app = subprocess.Popen([APP], env=self.env, stderr=subprocess.PIPE, text=True)
        try:
            wait_for(lambda: self.traced("first-screen") or self.app.poll() is not None, 60,
                     "the first screen to be painted under Wayland")
            self.assertIsNone(self.app.poll(), "the app ended before it painted its first screen")
            # The interface itself runs: its session restore was answered and painted after.
            wait_for(lambda: self.traced("painted", "restore_session") or self.app.poll() is not None, 60,
                     "the interface's session restore to be answered and painted")
            self.assertIsNone(self.app.poll(), "the app ended before its interface answered")
        finally:
            if self.app.poll() is None:
                self.app.send_signal(signal.SIGTERM)
            _, errors = self.app.communicate(timeout=30)
        self.assertEqual(self.app.returncode, 0, errors[-2000:])
        self.assertIsNone(self.weston.process.poll(), "weston ended while the app ran: " + self.weston.log_text())


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    unittest.main()
