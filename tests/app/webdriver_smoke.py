"""Drives the real kelvor-toolbox through WebKitWebDriver: the interface loads from the app's origin,
commands resolve and reject through the bridge, events reach page listeners, and the page cannot
leave its origin.

Run inside Xvfb and a private D-Bus session:
    xvfb-run -a dbus-run-session -- python3 webdriver_smoke.py <kelvor-toolbox> [WebKitWebDriver]
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

APP = None
DRIVER = "WebKitWebDriver"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WebDriver:
    """The few WebDriver endpoints the test needs, over plain HTTP."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return json.loads(answer.read() or b"null")["value"]
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path}: {error.code} {error.read().decode(errors='replace')}")

    def start(self, binary, args, timeout=60):
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        self.session = self.call("POST", "/session", capabilities, timeout)["sessionId"]

    def execute(self, script, *args):
        return self.call("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.call("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)})

    def url(self):
        return self.call("GET", f"/session/{self.session}/url")

    def title(self):
        return self.call("GET", f"/session/{self.session}/title")

    def stop(self):
        if self.session is not None:
            try:
                self.call("DELETE", f"/session/{self.session}", timeout=20)
            finally:
                self.session = None


# Resolves with {"ok": value} or {"error": rejection, "type": typeof rejection}.
INVOKE = """
const [command, args, done] = arguments;
window.kelvorBridge.invoke(command, args).then(
  (value) => done({ ok: value }),
  (error) => done({ error, type: typeof error }));
"""


class DesktopAppSmoke(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="kelvor-app-test-")
        cls.home = os.path.join(cls.scratch, "home")
        os.mkdir(cls.home)
        env = dict(os.environ, HOME=cls.home, XDG_DATA_HOME=os.path.join(cls.scratch, "data"),
                   XDG_CACHE_HOME=os.path.join(cls.scratch, "cache"),
                   XDG_CONFIG_HOME=os.path.join(cls.scratch, "config"))
        port = free_port()
        cls.driver_process = subprocess.Popen([DRIVER, f"--port={port}"], env=env,
                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.driver = WebDriver(port)
        deadline = time.monotonic() + 20
        while True:
            try:
                cls.driver.call("GET", "/status", timeout=2)
                break
            except (OSError, AssertionError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        cls.driver.start(APP, ["--automation"])
        # The interface is ready once the document has loaded and the bridge is in place.
        deadline = time.monotonic() + 30
        while not cls.driver.execute(
                "return document.readyState === 'complete' && typeof window.kelvorBridge === 'object';"):
            if time.monotonic() > deadline:
                raise AssertionError("the interface did not load")
            time.sleep(0.1)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.driver.stop()
        finally:
            cls.driver_process.terminate()
            cls.driver_process.wait(timeout=20)
            shutil.rmtree(cls.scratch, ignore_errors=True)

    def invoke(self, command, args=None):
        return self.driver.execute_async(INVOKE, command, {} if args is None else args)

    def test_page_loads_from_app_origin(self):
        self.assertTrue(self.driver.url().startswith("kelvor://app/"), self.driver.url())
        self.assertEqual(self.driver.title(), "KELVOR 工具箱")
        # The module script only runs when served with its content type; the stylesheet is in the page.
        self.assertGreater(self.driver.execute("return document.styleSheets.length;"), 0)
        headers = self.driver.execute_async("""
            const done = arguments[0];
            const scripts = [...document.querySelectorAll('script[src]')].map((s) => s.src);
            Promise.all([location.href, scripts[0]].map((url) => fetch(url).then((r) => ({
                url, status: r.status, type: r.headers.get('content-type'),
                csp: r.headers.get('content-security-policy') })))).then(done, (e) => done(String(e)));
        """)
        self.assertIsInstance(headers, list, headers)
        page, script = headers
        self.assertEqual(page["type"], "text/html; charset=utf-8")
        self.assertEqual(script["type"], "text/javascript; charset=utf-8")
        self.assertRegex(page["csp"], r"^default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]+=*'; "
                                      r"img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; "
                                      r"connect-src 'self' ipc:$")
        # The served policy admits the page's one inline script (the theme), hashed by the engine.
        inline = self.driver.execute_async("""
            const done = arguments[0];
            const body = [...document.querySelectorAll('script:not([src])')].map((s) => s.textContent);
            crypto.subtle.digest('SHA-256', new TextEncoder().encode(body[0]))
                .then((d) => done({count: body.length, hash: btoa(String.fromCharCode(...new Uint8Array(d))),
                                   theme: document.documentElement.getAttribute('data-theme')}),
                      (e) => done(String(e)));
        """)
        self.assertIsInstance(inline, dict, inline)
        self.assertEqual(inline["count"], 1)
        self.assertIn(f"'sha256-{inline['hash']}'", page["csp"])
        self.assertEqual(inline["theme"], "light")
        # And the engine enforces it: an empty frame written by the page inherits its policy, and runs
        # the theme script but not one that differs from it by a character.
        ran = self.driver.execute("""
            const body = document.querySelector('script:not([src])').textContent;
            return [body, body + ';'].map((code) => {
                const frame = document.createElement('iframe');
                document.body.appendChild(frame);
                const inner = frame.contentDocument;
                inner.open();
                inner.write('<script>' + code + '<' + '/script>');
                inner.close();
                const theme = inner.documentElement.getAttribute('data-theme');
                frame.remove();
                return theme;
            });
        """)
        self.assertEqual(ran, ["light", None])
        missing = self.driver.execute_async(
            "const done = arguments[0]; fetch('/no-such-file.js').then((r) => done(r.status), (e) => done(String(e)));")
        self.assertEqual(missing, 404)

    def test_commands_resolve_with_their_json_value(self):
        # A synchronous command (answered on the main thread) and an asynchronous one (answered from a
        # worker and handed back to the main thread).
        self.assertEqual(self.invoke("default_tool_directory"), {"ok": self.home})
        self.assertEqual(self.invoke("cancel_browser_login"), {"ok": None})

    def test_failing_commands_reject_with_their_message(self):
        cases = [
            ("no_such_command", {}, "未找到命令：no_such_command"),
            # A name the page sent comes back in the message: cleaned to one line without escapes.
            ("\x1b]0;t\x07\x1b[2Jno\r\nsuch\u202e", {}, "未找到命令：\ufffd]0;t\ufffd\ufffd[2Jno such\ufffd"),
            ("delete_api_key", {"id": "7"}, None),  # a decoding failure names the command and the key
            ("delete_api_key", {}, None),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command, args=args):
                answer = self.invoke(command, args)
                self.assertEqual(answer.get("type"), "string", answer)
                if expected is not None:
                    self.assertEqual(answer["error"], expected)
                else:
                    self.assertIn("delete_api_key", answer["error"])
                    self.assertIn("id", answer["error"])

    def test_events_reach_listeners_with_payload_intact(self):
        # Quotes, a script end tag and line separators would break a payload pasted into script text.
        payload = {"text": "引号\"'</script>\u2028\\", "list": [1, None, True], "nested": {"a": "b"}}
        answer = self.driver.execute_async("""
            const [payload, done] = arguments;
            const seen = [];
            const stop = window.kelvorBridge.listen('kelvor-test://event', (e) => seen.push(e.payload));
            window.kelvorBridge.invoke('__test_emit', { event: 'kelvor-test://event', payload })
              .then(() => new Promise((r) => setTimeout(r, 200)))
              .then(() => { stop(); return window.kelvorBridge.invoke('__test_emit', { event: 'kelvor-test://event', payload: 2 }); })
              .then(() => new Promise((r) => setTimeout(r, 200)))
              .then(() => done(seen), (e) => done(String(e)));
        """, payload)
        # Delivered once while listening, not after unlisten.
        self.assertEqual(answer, [payload])

    def test_navigation_away_from_app_origin_is_refused(self):
        start = self.driver.url()
        self.driver.execute("window.location.href = 'https://example.invalid/';")
        time.sleep(0.5)
        self.assertEqual(self.driver.url(), start)
        self.assertTrue(self.driver.execute("return typeof window.kelvorBridge === 'object';"))


if __name__ == "__main__":
    APP = sys.argv[1]
    if len(sys.argv) > 2:
        DRIVER = sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
