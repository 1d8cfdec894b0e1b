"""One start of the real desktop app, signed in, against a relay whose every account answer is
nested 100,000 levels deep: the app's session restore meets it at once and the app must live on,
with its peak resident size (read from /proc) under a bound, and close with status 0.

Run inside Xvfb and a private keyring (scripts/test-env):
    xvfb-run -a scripts/test-env python3 hostile_start.py <kelvor-toolbox> <kelvor>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from hostile_relay import HostileRelay  # noqa: E402
from second_start import close_main_window  # noqa: E402
from suite_helpers import read_lines, wait_for  # noqa: E402

APP = None
KELVOR = None
PEAK_RESIDENT = 512 * 1024 ** 2


class HostileStart(unittest.TestCase):
    def setUp(self):
        self.relay = HostileRelay()
        self.scratch = tempfile.mkdtemp(prefix="kelvor-hostile-start-")
        self.trace = os.path.join(self.scratch, "trace")
        self.env = dict(os.environ, HOME=self.scratch, XDG_DATA_HOME=os.path.join(self.scratch, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.scratch, "config"),
                        XDG_CACHE_HOME=os.path.join(self.scratch, "cache"), KELVOR_TEST_TRACE=self.trace,
                        KELVOR_DEV_RELAY_ORIGIN=self.relay.origin)
        self.app = None

    def tearDown(self):
        if self.app is not None and self.app.poll() is None:
            self.app.terminate()
            self.app.wait(timeout=20)
        self.relay.close()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def test_a_deep_answer_at_start_leaves_the_app_running(self):
        signed_in = subprocess.run([KELVOR, "login", "--token-stdin"], input=b"tok-hostile-0123456789abcdef0123456789",
                                   capture_output=True, env=self.env, timeout=30)
        self.assertEqual(signed_in.returncode, 0, signed_in.stderr)
        self.relay.mode = "deep"
        before = len(self.relay.requests)

        # No address-space limit here: the web view's processes, children of the app, reserve far
        # more address space than they use. The app's own peak resident size is read instead.
        self.app = subprocess.Popen([APP], env=self.env)
        wait_for(lambda: "ready" in read_lines(self.trace), 60, "the app to finish set-up")
        wait_for(lambda: any(p.startswith("/api/v1/auth/me") for p in self.relay.requests[before:]), 60,
                 "the session restore to ask the relay")
        # The reported crash came about a second after the answer.
        time.sleep(3)
        self.assertIsNone(self.app.poll(), "the app ended on the deep answer")
        with open(f"/proc/{self.app.pid}/status", encoding="utf-8") as status:
            peak_kib = int(next(line for line in status if line.startswith("VmHWM:")).split()[1])
        self.assertLess(peak_kib * 1024, PEAK_RESIDENT)
        close_main_window()
        self.assertEqual(self.app.wait(timeout=20), 0)


if __name__ == "__main__":
    APP, KELVOR = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
