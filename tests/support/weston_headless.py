"""A Wayland compositor for tests and benchmarks: weston with its headless back end and the pixman
(processor) renderer, so that clients' buffers are really composited, on a socket of its own in a
private runtime folder. Programs started with `client_env()` connect to it and to no X server."""

import os
import shutil
import subprocess
import tempfile
import time


class WestonHeadless:
    def __init__(self, width=1280, height=800):
        weston = shutil.which("weston")
        if weston is None:
            raise RuntimeError("weston is not installed (scripts/setup installs it)")
        self.runtime = tempfile.mkdtemp(prefix="kelvor-weston-")
        os.chmod(self.runtime, 0o700)
        self.socket = "kelvor-wayland-0"
        self.log = os.path.join(self.runtime, "weston.log")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.process = subprocess.Popen(
            [weston, "--backend=headless-backend.so", "--use-pixman", f"--width={width}", f"--height={height}",
             f"--socket={self.socket}", "--idle-time=0", "--no-config", f"--log={self.log}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists(os.path.join(self.runtime, self.socket)):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"weston did not start: {self.log_text()}")
            time.sleep(0.02)

    def log_text(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as log:
                return log.read()[-2000:]
        except OSError:
            return "(no log)"

    def client_env(self, env=None):
        """`env` (default: this process's) for a GTK program that must use this compositor."""
        result = dict(env if env is not None else os.environ, XDG_RUNTIME_DIR=self.runtime,
                      WAYLAND_DISPLAY=self.socket, GDK_BACKEND="wayland")
        result.pop("DISPLAY", None)
        return result

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)
