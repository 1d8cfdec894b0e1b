"""The Windows desktop app, run for real under Wine against a stand-in WebView2 engine.

kelvor-toolbox.exe is copied into a scratch folder with the stand-in WebView2Loader.dll (built from
fake_webview2.cpp), which plays a page from a script and logs what the app did: the bundle served with
its headers, bridge calls answered, messages from another origin ignored, navigation away cancelled,
events delivered, and the single-instance hand-over of a second start. The app's own trace (a
development-build hook) shows what it would have shown in a message box.

    python3 window_test.py <kelvor-toolbox.exe> <fake WebView2Loader.dll> <wine-run script>
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

EXE = FAKE = WINE_RUN = None
ORIGIN = "https://app.kelvor.invalid"
CALLBACK = "plexuna://oauth/callback?code=c0de&state=s7ate"
# Two states: the sign-in refuses it and says so with its event, whether or not a sign-in is pending.
REFUSED_CALLBACK = "plexuna://oauth/callback?code=c0de&state=a&state=b"


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def read_lines(path):
    try:
        with open(path, encoding="utf-8") as file:
            return file.read().splitlines()
    except FileNotFoundError:
        return []


class Scratch:
    """One scratch folder with the program (and, unless told otherwise, the stand-in loader)."""

    def __init__(self, with_loader=True):
        self.folder = tempfile.mkdtemp(prefix="kelvor-win32-")
        shutil.copy(EXE, os.path.join(self.folder, "kelvor-toolbox.exe"))
        if with_loader:
            shutil.copy(FAKE, os.path.join(self.folder, "WebView2Loader.dll"))
        self.trace = os.path.join(self.folder, "trace")
        self.log = os.path.join(self.folder, "page-log")
        self.script = os.path.join(self.folder, "page-script")
        self.env = dict(os.environ, KELVOR_TEST_TRACE=self.windows_path(self.trace), KELVOR_TEST_HEADLESS="1",
                        KELVOR_FAKE_WEBVIEW2_LOG=self.windows_path(self.log),
                        KELVOR_FAKE_WEBVIEW2_SCRIPT=self.windows_path(self.script))
        self.exe = os.path.join(self.folder, "kelvor-toolbox.exe")

    @staticmethod
    def windows_path(path):
        return "Z:" + path.replace("/", "\\")

    def write_script(self, steps):
        with open(self.script, "w", encoding="utf-8") as file:
            file.write("\n".join(steps) + "\n")

    def start(self, *arguments, env=None):
        return subprocess.Popen([WINE_RUN, self.exe, *arguments], env=env or self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def posts(self):
        return [json.loads(line[5:]) for line in read_lines(self.log) if line.startswith("post ")]

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def message(source, request):
    return f"message {source} {json.dumps(request, ensure_ascii=False)}"


class Window(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stdout.close()
        self.scratch.remove()

    def run_app(self, *arguments, env=None):
        process = self.scratch.start(*arguments, env=env)
        self.processes.append(process)
        return process

    def test_page_bridge_guards_and_second_start(self):
        s = self.scratch
        ready = os.path.join(s.folder, "page-ready")
        s.write_script([
            f"request {ORIGIN}/index.html",
            f"request {ORIGIN}/nothing-here.js",
            # A synchronous command that succeeds, an asynchronous one that fails, an unknown one.
            message(f"{ORIGIN}/index.html", {"id": 1, "command": "default_tool_directory", "args": {}}),
            message(f"{ORIGIN}/index.html", {"id": 2, "command": "list_api_keys", "args": {"page": 1}}),
            message(f"{ORIGIN}/index.html", {"id": 3, "command": "no_such_command"}),
            # Messages from anywhere but the app's origin are never answered.
            message("https://evil.example/index.html", {"id": 4, "command": "default_tool_directory"}),
            message("https://app.kelvor.invalid.evil.example/", {"id": 5, "command": "default_tool_directory"}),
            message(f"{ORIGIN}/index.html", {"id": 6, "command": "list_api_keys", "args": {"page": -1}}),
            "wait-posts 4",
            f"navigate https://evil.example/",
            f"navigate {ORIGIN}/index.html",
            "new-window https://example.com/docs",
            "new-window file:///C:/windows/system32/calc.exe",
            f"touch {Scratch.windows_path(ready)}",
            "wait-posts 5",
            "close",
        ])
        first = self.run_app()
        wait_for(lambda: os.path.exists(ready), 60, "the page to get through its calls")

        second = self.run_app(REFUSED_CALLBACK)
        self.assertEqual(second.wait(timeout=60), 0, second.stdout.read())
        self.assertEqual(first.wait(timeout=60), 0, first.stdout.read())

        log = read_lines(s.log)
        trace = read_lines(s.trace)
        with self.subTest("the bundle is served from the app's origin with its headers"):
            index = next(line for line in log if line.startswith(f"resource {ORIGIN}/index.html "))
            self.assertIn(" 200 ", index)
            self.assertIn("Content-Type: text/html; charset=utf-8", index)
            self.assertIn("Content-Security-Policy: default-src 'self'; img-src 'self' asset: data:; "
                          "style-src 'self' 'unsafe-inline'; connect-src 'self' ipc:", index)
            self.assertNotIn("bytes=0 ", index)
            missing = next(line for line in log if line.startswith(f"resource {ORIGIN}/nothing-here.js "))
            self.assertIn(" 404 ", missing)
            self.assertIn(f"filter {ORIGIN}/* 0", log)
        with self.subTest("the bridge script is in place before the page loads"):
            script = log.index(next(line for line in log if line.startswith("script ")))
            self.assertIn("defines-kelvorBridge", log[script])
            self.assertLess(script, log.index(f"navigate {ORIGIN}/index.html"))
        with self.subTest("settings"):
            for setting in ("put_AreHostObjectsAllowed 0", "put_IsStatusBarEnabled 0"):
                self.assertIn(f"setting {setting}", log)
        posts = s.posts()
        replies = {post["id"]: post for post in posts if post["kind"] == "reply"}
        with self.subTest("commands resolve and reject with their messages"):
            self.assertTrue(replies[1]["ok"])
            self.assertIsInstance(replies[1]["value"], str)
            self.assertFalse(replies[2]["ok"])
            self.assertIsInstance(replies[2]["error"], str)
            self.assertFalse(replies[3]["ok"])
            self.assertEqual(replies[3]["error"], "未找到命令：no_such_command")
            self.assertFalse(replies[6]["ok"])
            self.assertIn("page", replies[6]["error"])
        with self.subTest("messages from another origin are ignored"):
            self.assertNotIn(4, replies)
            self.assertNotIn(5, replies)
        with self.subTest("navigation away is cancelled, the app's own is not"):
            self.assertIn("navigation https://evil.example/ cancelled=1", log)
            self.assertIn(f"navigation {ORIGIN}/index.html cancelled=0", log)
        with self.subTest("new windows go to the system browser, and only for web links"):
            self.assertIn("new-window https://example.com/docs handled=1", log)
            self.assertIn("open outside https://example.com/docs", trace)
            self.assertIn("new-window file:///C:/windows/system32/calc.exe handled=1", log)
            self.assertFalse(any("calc.exe" in line for line in trace if line.startswith("open outside")))
        with self.subTest("a second start hands over its callback, which ends as an event on the page"):
            self.assertIn("second start", trace)
            self.assertIn(f"deep-link {REFUSED_CALLBACK}", trace)
            events = [post for post in posts if post["kind"] == "event"]
            self.assertEqual(events, [{"kind": "event", "event": "oauth://completed", "payload": {
                "success": False, "user": None, "error": "登录回调 state 无效，已拒绝本次登录"}}])
        with self.subTest("the tray icon is added and removed, the view closed, the exit status 0"):
            self.assertIn("tray added", trace)
            self.assertIn("tray removed", trace)
            self.assertLess(trace.index("tray added"), trace.index("tray removed"))
            self.assertIn("closed", log)
            self.assertEqual(trace[-1], "exit 0")

        with self.subTest("the plexuna: scheme points at this program"):
            query = subprocess.run(
                [WINE_RUN, "reg", "query", r"HKCU\Software\Classes\plexuna\shell\open\command", "/ve"],
                capture_output=True, text=True, stdin=subprocess.DEVNULL)
            self.assertIn(f'"{Scratch.windows_path(s.exe)}" "%1"', query.stdout)
            protocol = subprocess.run(
                [WINE_RUN, "reg", "query", r"HKCU\Software\Classes\plexuna", "/v", "URL Protocol"],
                capture_output=True, text=True, stdin=subprocess.DEVNULL)
            self.assertIn("URL Protocol", protocol.stdout)

    def test_first_start_with_a_callback_routes_it_after_set_up(self):
        s = self.scratch
        s.write_script(["sleep 500", "close"])
        first = self.run_app(CALLBACK)
        self.assertEqual(first.wait(timeout=60), 0, first.stdout.read())
        trace = read_lines(s.trace)
        self.assertEqual(trace.count(f"deep-link {CALLBACK}"), 1, trace)
        self.assertLess(trace.index(f"deep-link {CALLBACK}"), trace.index("ready"))

    def test_without_a_runtime_the_app_says_so_and_fails(self):
        cases = {
            "no runtime installed": (Scratch(), {"KELVOR_FAKE_WEBVIEW2_NO_RUNTIME": "1"}),
            "no loader beside the program": (Scratch(with_loader=False), {}),
        }
        for name, (scratch, extra) in cases.items():
            with self.subTest(name):
                try:
                    process = scratch.start(env=dict(scratch.env, **extra))
                    self.processes.append(process)
                    status = process.wait(timeout=60)
                    self.assertNotEqual(status, 0)
                    boxes = [line for line in read_lines(scratch.trace) if line.startswith("message box ")]
                    self.assertEqual(len(boxes), 1, read_lines(scratch.trace))
                    self.assertIn("WebView2", boxes[0])
                    self.assertIn("https://developer.microsoft.com/microsoft-edge/webview2/", boxes[0])
                    self.assertFalse(any(line.startswith("post ") for line in read_lines(scratch.log)))
                finally:
                    scratch.remove()


if __name__ == "__main__":
    EXE, FAKE, WINE_RUN = (os.path.abspath(argument) for argument in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1], verbosity=2)
