"""The Windows desktop app, run for real under Wine against a stand-in WebView2 engine.

kelvor-toolbox.exe is copied into a scratch folder with the stand-in WebView2Loader.dll (built from
fake_webview2.cpp), which plays a page from a script and logs what the app did: the bundle served with
its headers, bridge calls answered, messages from another origin ignored, navigation away cancelled,
events delivered, and the single-instance hand-over of a second start. The app's own trace (a
development-build hook) shows what it would have shown in a message box.

The stand-in is as strict as the real runtime: it answers through the message queue, counts the
references the app holds, checks the calling thread and refuses calls on a closed view. Every run
is checked for what it reports (see assert_engine_clean).

The suite runs in a Wine prefix of its own, started under the test's virtual display (see
tests/support/wine_prefix.py): in a prefix shared with other suites the window could meet a 1024x768
screen and be clamped to it.

    python3 window_test.py <kelvor-toolbox.exe> <fake WebView2Loader.dll> <foreign_instance.exe> <wine-run>
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import wine_prefix  # noqa: E402
from suite_helpers import read_lines, wait_for, windows_path  # noqa: E402

EXE = FAKE = FOREIGN = WINE_RUN = None
ORIGIN = "https://app.kelvor.invalid"
START = f"{ORIGIN}/index.html"
CALLBACK = "plexuna://oauth/callback?code=c0de&state=s7ate"
# Two states: the sign-in refuses it and says so with its event, whether or not a sign-in is pending.
REFUSED_CALLBACK = "plexuna://oauth/callback?code=c0de&state=a&state=b"
RUNTIME_DOWNLOAD = "https://developer.microsoft.com/microsoft-edge/webview2/"
NEWER_INTERFACES = ["ICoreWebView2Settings3", "ICoreWebView2Settings4", "ICoreWebView2Settings5",
                    "ICoreWebView2Settings6", "ICoreWebView2Controller2", "ICoreWebView2Controller3",
                    "ICoreWebView2Controller4", "ICoreWebView2_3"]


def wine(*arguments):
    return subprocess.run([WINE_RUN, *arguments], capture_output=True, text=True, stdin=subprocess.DEVNULL)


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
        self.env = dict(os.environ, KELVOR_TEST_TRACE=windows_path(self.trace), KELVOR_TEST_HEADLESS="1",
                        KELVOR_FAKE_WEBVIEW2_LOG=windows_path(self.log),
                        KELVOR_FAKE_WEBVIEW2_SCRIPT=windows_path(self.script))
        self.exe = os.path.join(self.folder, "kelvor-toolbox.exe")

    def path(self, name):
        return os.path.join(self.folder, name)

    def write_script(self, steps):
        with open(self.script, "w", encoding="utf-8") as file:
            file.write("\n".join(steps) + "\n")

    def start(self, *arguments, env=None):
        return subprocess.Popen([WINE_RUN, self.exe, *arguments], env=env or self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def posts(self):
        return [json.loads(line[5:]) for line in read_lines(self.log) if line.startswith("post ")]

    def replies(self, id):
        return [post for post in self.posts() if post["kind"] == "reply" and post["id"] == id]

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def message(source, request):
    return f"message {source} {json.dumps(request, ensure_ascii=False)}"


def after(lines, marker):
    """The lines after the first that starts with `marker`."""
    for index, line in enumerate(lines):
        if line.startswith(marker):
            return lines[index + 1:]
    raise AssertionError(f"{marker!r} not in {lines}")


def between(lines, first, last):
    rest = after(lines, first)
    for index, line in enumerate(rest):
        if line.startswith(last):
            return rest[:index]
    raise AssertionError(f"{last!r} not after {first!r} in {lines}")


class Window(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
            if process.stdout:
                process.stdout.close()
        self.scratch.remove()

    def run_app(self, *arguments, env=None, scratch=None):
        process = (scratch or self.scratch).start(*arguments, env=env)
        self.processes.append(process)
        return process

    def run_to_end(self, steps, extra_env=None, arguments=(), scratch=None):
        """Runs the app with a page script to its end; the exit status, the stand-in's log and the trace."""
        s = scratch or self.scratch
        s.write_script(steps)
        process = self.run_app(*arguments, env=dict(s.env, **(extra_env or {})), scratch=s)
        status = process.wait(timeout=120)
        return status, read_lines(s.log), read_lines(s.trace)

    def assert_engine_clean(self, log):
        """What the strict stand-in reports: nothing left alive, nothing released too often, no call from
        another thread or on a closed view, and no handler left registered when the view was closed."""
        self.assertIn("report done", log)
        faults = [line for line in log if line.split(" ")[0] in
                  ("alive", "over-release", "wrong-thread", "after-close", "unknown")]
        self.assertEqual(faults, [], log)
        self.assertEqual([line for line in log if line.startswith("closed ") and line != "closed handlers-left=0"], [])

    def message_boxes(self, trace):
        return [line for line in trace if line.startswith("message box ")]

    def test_page_bridge_guards_and_second_start(self):
        s = self.scratch
        # Another handler's leftovers under the scheme's key would take plexuna: links from our command.
        for key, value in ((r"HKCU\Software\Classes\plexuna\shell\open\command", ["/v", "DelegateExecute", "/d",
                                                                                   "{00000000-0000-0000-0000-0000000000AA}"]),
                           (r"HKCU\Software\Classes\plexuna\shell\runas\command", ["/ve", "/d", "other.exe %1"])):
            wine("reg", "add", key, *value, "/f")
        ready = s.path("page-ready")
        s.write_script([
            f"request {START}",
            f"request {ORIGIN}/nothing-here.js",
            # A synchronous command that succeeds, an asynchronous one that fails, an unknown one.
            message(START, {"id": 1, "command": "default_tool_directory", "args": {}}),
            message(START, {"id": 2, "command": "list_api_keys", "args": {"page": 1}}),
            message(START, {"id": 3, "command": "no_such_command"}),
            # Messages from anywhere but the app's origin are never answered.
            message("https://evil.example/index.html", {"id": 4, "command": "default_tool_directory"}),
            message("https://app.kelvor.invalid.evil.example/", {"id": 5, "command": "default_tool_directory"}),
            message(START, {"id": 6, "command": "list_api_keys", "args": {"page": -1}}),
            "wait-posts 4",
            "navigate https://evil.example/",
            "new-window https://example.com/docs",
            "new-window file:///C:/windows/system32/calc.exe",
            f"touch {windows_path(ready)}",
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
        self.assert_engine_clean(log)
        with self.subTest("the bundle is served from the app's origin with its headers"):
            index = next(line for line in log if line.startswith(f"resource {START} "))
            self.assertIn(" 200 ", index)
            self.assertIn("Content-Type: text/html; charset=utf-8", index)
            self.assertIn("Content-Security-Policy: default-src 'self'; script-src 'self' 'sha256-", index)
            self.assertIn("img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc:",
                          index)
            self.assertNotIn("bytes=0 ", index)
            missing = next(line for line in log if line.startswith(f"resource {ORIGIN}/nothing-here.js "))
            self.assertIn(" 404 ", missing)
            self.assertIn(f"filter {ORIGIN}/* 0", log)
        with self.subTest("the bridge script is in place before the page loads"):
            script = log.index(next(line for line in log if line.startswith("script ")))
            self.assertIn("defines-kelvorBridge", log[script])
            self.assertLess(script, log.index(f"navigate {START}"))
        with self.subTest("the view is shown with the window's size and gets the keyboard focus"):
            self.assertIn("visible 1", log)
            self.assertIn("bounds 1180x760", log)
            self.assertIn("focus", log)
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
            self.assertIn(f"navigation {START} cancelled=0", log)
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
            self.assertIn("closed handlers-left=0", log)
            self.assertEqual(trace[-1], "exit 0")

        with self.subTest("the plexuna: scheme points at this program, and only there"):
            query = wine("reg", "query", r"HKCU\Software\Classes\plexuna\shell\open\command", "/ve")
            self.assertIn(f'"{windows_path(s.exe)}" "%1"', query.stdout)
            protocol = wine("reg", "query", r"HKCU\Software\Classes\plexuna", "/v", "URL Protocol")
            self.assertIn("URL Protocol", protocol.stdout)
            delegate = wine("reg", "query", r"HKCU\Software\Classes\plexuna\shell\open\command", "/v",
                            "DelegateExecute")
            self.assertNotEqual(delegate.returncode, 0, delegate.stdout)
            verbs = wine("reg", "query", r"HKCU\Software\Classes\plexuna\shell")
            self.assertNotIn("runas", verbs.stdout.lower())

    def test_closing_while_an_install_runs_asks_first_and_lets_it_finish(self):
        s = self.scratch
        # A slow npm.cmd, found through this process's PATH: it marks its start and its end.
        tools = s.path("nodejs")
        os.makedirs(tools)
        started, finished, go_on = (s.path(name) for name in ("npm-started", "npm-finished", "answered-yes"))
        with open(os.path.join(tools, "npm.cmd"), "w", encoding="utf-8", newline="\r\n") as script:
            script.write("@echo off\n"
                         f"echo started> \"{windows_path(started)}\"\n"
                         "ping -n 5 127.0.0.1 >nul\n"
                         "echo added 1 package\n"
                         f"echo done> \"{windows_path(finished)}\"\n")
        answer = s.path("answer")
        with open(answer, "w", encoding="utf-8") as file:
            file.write("no")
        s.write_script([
            f"request {START}",
            message(START, {"id": 1, "command": "install_tool", "args": {"toolId": "codex"}}),
            f"wait-file {windows_path(started)}",
            "close",
            f"wait-file {windows_path(go_on)}",
            "close",
        ])
        env = dict(s.env, WINEPATH=windows_path(tools), KELVOR_TEST_QUIT_ANSWER=windows_path(answer))
        process = self.run_app(env=env)
        question = "quit-question 正在安装 Codex 命令行，现在退出会中断安装。"
        # Declined: the app goes on.
        wait_for(lambda: "quit declined" in read_lines(s.trace), 60, "the first question to be declined")
        self.assertIn(question, read_lines(s.trace))
        self.assertIsNone(process.poll(), "the app must keep running when the user stays")
        self.assertFalse(os.path.exists(finished), "npm ended before the test could ask (too fast a machine?)")
        # Confirmed: the app waits for npm to finish, then ends with status 0.
        with open(answer, "w", encoding="utf-8") as file:
            file.write("yes")
        open(go_on, "w").close()
        # Not read for the message: a Wine service the install's children started may hold the output.
        self.assertEqual(process.wait(timeout=60), 0)
        self.assertTrue(os.path.exists(finished), "npm was ended before it finished")
        trace = read_lines(s.trace)
        self.assertEqual(trace.count(question), 2)
        self.assertIn("quit after operation", trace)
        self.assertLess(trace.index("tray removed"), trace.index("quit after operation"))
        self.assert_engine_clean(read_lines(s.log))

    def test_first_start_with_a_callback_routes_it_after_set_up(self):
        status, log, trace = self.run_to_end(["sleep 500", "close"], arguments=[CALLBACK])
        self.assertEqual(status, 0)
        self.assertEqual(trace.count(f"deep-link {CALLBACK}"), 1, trace)
        self.assertLess(trace.index(f"deep-link {CALLBACK}"), trace.index("ready"))
        self.assert_engine_clean(log)

    def test_the_background_follows_the_page_theme_into_the_next_start(self):
        theme = lambda name: message(START, {"kind": "theme", "theme": name})
        dark, light = "background #15181dff", "background #f5f7faff"
        status, log, trace = self.run_to_end([theme("dark"), "sleep 300", "close"])
        self.assertEqual(status, 0)
        self.assertIn("theme dark", trace)
        self.assertEqual([line for line in log if line.startswith("background ")], [light, dark])
        self.assert_engine_clean(log)
        # The next start paints dark at once; the light notice at its end leaves the prefix as it was.
        self.scratch.remove()
        self.scratch = Scratch()
        status, log, _ = self.run_to_end([theme("light"), "sleep 300", "close"])
        self.assertEqual(status, 0)
        self.assertEqual([line for line in log if line.startswith("background ")], [dark, light])
        # A theme notice is not a call: nothing is answered.
        self.assertEqual(self.scratch.posts(), [])
        self.assert_engine_clean(log)

    def test_without_a_view_the_app_says_why_and_fails(self):
        cases = {
            "no runtime installed": (True, {"KELVOR_FAKE_WEBVIEW2_NO_RUNTIME": "1"}, RUNTIME_DOWNLOAD),
            "the runtime version query fails": (True, {"KELVOR_FAKE_WEBVIEW2_VERSION_FAILS": "80070005"},
                                                RUNTIME_DOWNLOAD),
            "no loader beside the program": (False, {}, RUNTIME_DOWNLOAD),
            "the engine refuses the controller": (True, {"KELVOR_FAKE_WEBVIEW2_CONTROLLER_FAILS": "80004005"},
                                                  "0x80004005"),
        }
        for name, (with_loader, extra, expected) in cases.items():
            with self.subTest(name):
                scratch = Scratch(with_loader=with_loader)
                try:
                    status, log, trace = self.run_to_end([], extra_env=extra, scratch=scratch)
                    self.assertNotEqual(status, 0)
                    boxes = self.message_boxes(trace)
                    self.assertEqual(len(boxes), 1, trace)
                    self.assertIn(expected, boxes[0])
                    self.assertFalse(any(line.startswith("post ") for line in log))
                    if any(line.startswith("environment ") for line in log):
                        self.assert_engine_clean(log)
                finally:
                    scratch.remove()

    def test_closing_during_each_creation_stage_ends_quietly(self):
        # The user closes the window while the runtime is still making the view: whatever arrives
        # afterwards is ignored, nothing is left alive, and the exit is a normal one.
        for stage in ("environment", "controller", "script", "navigation"):
            with self.subTest(stage):
                self.scratch.remove()
                self.scratch = Scratch()
                status, log, trace = self.run_to_end([], extra_env={"KELVOR_FAKE_WEBVIEW2_CLOSE_AT": stage})
                self.assertEqual(status, 0, trace)
                self.assertEqual(self.message_boxes(trace), [])
                self.assertEqual(trace[-1], "exit 0")
                self.assert_engine_clean(log)
                self.assertIn("user closes the window", log)
                self.assertEqual([line for line in after(log, "user closes the window") if
                                  line.startswith(("navigate ", "controller", "post "))],
                                 ["controller aborted"] if stage == "controller" else [])

    def test_a_reply_to_an_earlier_page_does_not_reach_the_new_one(self):
        # Call ids restart with every page: the old page's install_tool (answered later, from a worker)
        # and the reloaded page's restore_session both have id 1.
        status, log, trace = self.run_to_end([
            message(START, {"id": 1, "command": "install_tool", "args": {"toolId": "no-such-tool"}}),
            "reload",
            message(START, {"id": 1, "command": "restore_session", "args": {}}),
            "wait-posts 1",
            "sleep 1500",
            "close",
        ])
        self.assertEqual(status, 0)
        self.assert_engine_clean(log)
        replies = self.scratch.replies(1)
        self.assertEqual(len(replies), 1, replies)
        self.assertNotEqual(replies[0].get("error"), "不支持的工具")
        self.assertIn("reply to an earlier page dropped", trace)

    def test_process_failures_are_handled_by_kind(self):
        renders = lambda kind, times: [step for _ in range(times) for step in (f"process-failed {kind}", "sleep 300")]
        # (steps, exit status, navigations of the start page, environments created, message box)
        cases = {
            "the renderer exits": (renders("render-exited", 1), 0, 2, 1, False),
            "the renderer hangs": (renders("render-unresponsive", 1), 0, 2, 1, False),
            "the renderer keeps exiting": (renders("render-exited", 4), 1, 4, 1, True),
            "the GPU process exits": (renders("gpu-exited", 1), 0, 1, 1, False),
            "a utility process exits": (renders("utility-exited", 1), 0, 1, 1, False),
            "the browser process exits": (renders("browser-exited", 1), 0, 2, 2, False),
            "the browser process exits again": (renders("browser-exited", 2), 1, 2, 2, True),
        }
        for name, (steps, expected_status, navigations, environments, box) in cases.items():
            with self.subTest(name):
                self.scratch.remove()
                self.scratch = Scratch()
                status, log, trace = self.run_to_end(["sleep 200", *steps, "sleep 500", "close"])
                self.assertEqual(status, expected_status, trace)
                self.assertEqual(log.count(f"navigate {START}"), navigations, log)
                self.assertEqual(len([line for line in log if line.startswith("environment ")]), environments)
                self.assertEqual(len(self.message_boxes(trace)), 1 if box else 0, trace)
                self.assert_engine_clean(log)

    def test_minimised_view_is_hidden_and_a_second_start_leaves_it_minimised(self):
        s = self.scratch
        minimised = s.path("minimised")
        handed_over = s.path("handed-over")
        s.write_script(["sleep 200", "minimise", "sleep 300", f"touch {windows_path(minimised)}",
                        f"wait-file {windows_path(handed_over)}", "sleep 300", "restore", "sleep 300", "close"])
        first = self.run_app()
        wait_for(lambda: os.path.exists(minimised), 60, "the window to be minimised")
        second = self.run_app()
        self.assertEqual(second.wait(timeout=60), 0)
        open(handed_over, "w").close()
        self.assertEqual(first.wait(timeout=60), 0)
        log = read_lines(s.log)
        trace = read_lines(s.trace)
        self.assert_engine_clean(log)
        self.assertIn("focus main (minimised)", trace)
        hidden = between(log, "visible 0", "user restores")
        self.assertIn("suspend", hidden)
        self.assertFalse([line for line in hidden if line.startswith(("visible", "bounds", "focus"))], hidden)
        shown = after(log, "user restores")
        self.assertEqual([line for line in shown if line.startswith(("visible", "bounds"))][:2],
                         ["visible 1", "bounds 1180x760"])
        self.assertNotIn("bounds 0x0", log)

    def test_window_size_and_minimum_follow_the_display_scale(self):
        key = r"HKCU\Control Panel\Desktop"
        for dpi, size, minimum in ((96, "1180x760", "920x640"), (144, "1770x1140", "1380x960")):
            with self.subTest(dpi=dpi):
                self.scratch.remove()
                self.scratch = Scratch()
                wine("reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
                try:
                    status, log, trace = self.run_to_end(["sleep 200", "resize 300 200", "sleep 300", "close"])
                finally:
                    wine("reg", "delete", key, "/v", "LogPixels", "/f")
                self.assertEqual(status, 0)
                bounds = [line for line in log if line.startswith("bounds ")]
                self.assertEqual(bounds[0], f"bounds {size}")
                self.assertEqual(bounds[-1], f"bounds {minimum}")
                self.assert_engine_clean(log)

    def test_shipped_settings_turn_browser_features_off(self):
        release = {"KELVOR_TEST_RELEASE_SETTINGS": "1"}
        base = {"put_AreDevToolsEnabled": "0", "put_AreDefaultContextMenusEnabled": "0",
                "put_AreHostObjectsAllowed": "0", "put_IsStatusBarEnabled": "0", "put_IsWebMessageEnabled": "1",
                "put_IsZoomControlEnabled": "0"}
        newer = {"put_AreBrowserAcceleratorKeysEnabled": "0", "put_IsGeneralAutofillEnabled": "0",
                 "put_IsPasswordAutosaveEnabled": "0", "put_IsPinchZoomEnabled": "0",
                 "put_IsSwipeNavigationEnabled": "0", "put_AllowExternalDrop": "0"}
        cases = {
            "a current runtime": ({}, {**base, **newer}),
            "a runtime without the newer interfaces": ({"KELVOR_FAKE_WEBVIEW2_LACKS": ",".join(NEWER_INTERFACES)},
                                                       base),
        }
        for name, (extra, expected) in cases.items():
            with self.subTest(name):
                self.scratch.remove()
                self.scratch = Scratch()
                status, log, _ = self.run_to_end(["sleep 300", "close"], extra_env={**release, **extra})
                self.assertEqual(status, 0)
                settings = dict(line.split(" ")[1:3] for line in log if line.startswith("setting "))
                self.assertEqual(settings, expected)
                self.assertIn(f"navigation {START} cancelled=0", log)
                self.assert_engine_clean(log)

    def test_a_foreign_window_of_our_class_is_not_given_the_callback(self):
        s = self.scratch
        foreign_log = s.path("foreign-log")
        shutil.copy(FOREIGN, s.path("foreign_instance.exe"))
        foreign = subprocess.Popen([WINE_RUN, s.path("foreign_instance.exe"), windows_path(foreign_log), "60000"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(foreign)
        wait_for(lambda: "ready" in read_lines(foreign_log), 60, "the foreign window")
        status, log, trace = self.run_to_end(["sleep 300", "close"], arguments=[CALLBACK])
        foreign.kill()
        self.assertEqual(status, 0)
        self.assertNotIn("received", read_lines(foreign_log))
        self.assertIn("instance window of another program ignored", trace)
        # With no genuine instance answering, this start runs as the first one and handles its link.
        self.assertIn(f"deep-link {CALLBACK}", trace)
        self.assertIn("ready", trace)
        self.assert_engine_clean(log)

    def test_a_second_start_through_another_drive_letter_is_handed_over(self):
        # The first instance runs from a drive letter mapped onto the scratch folder (as subst, or a
        # profile moved to another drive, gives); the second is the same file through its own path.
        s = self.scratch
        drive = os.path.join(os.environ["KELVOR_WINEPREFIX"], "dosdevices", "k:")
        os.symlink(s.folder, drive)
        self.addCleanup(os.remove, drive)
        started = s.path("started")
        handed_over = s.path("handed-over")
        s.write_script(["sleep 200", f"touch {windows_path(started)}", f"wait-file {windows_path(handed_over)}",
                        "sleep 300", "close"])
        first = subprocess.Popen([WINE_RUN, "K:\\kelvor-toolbox.exe"], env=s.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(first)
        wait_for(lambda: os.path.exists(started), 60, "the first instance")
        # Named through Z: explicitly: given the Linux path, Wine would pick the mapped drive itself.
        second = subprocess.Popen([WINE_RUN, windows_path(s.exe), REFUSED_CALLBACK], env=s.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(second)
        second_status = second.wait(timeout=60)
        open(handed_over, "w").close()
        self.assertEqual(first.wait(timeout=60), 0)
        self.assertEqual(second_status, 0)
        trace = read_lines(s.trace)
        self.assertNotIn("instance window of another program ignored", trace)
        self.assertIn("second start", trace)
        self.assertEqual(trace.count("ready"), 1, trace)
        self.assert_engine_clean(read_lines(s.log))

    def test_a_hand_over_from_another_program_is_refused(self):
        s = self.scratch
        foreign_log = s.path("foreign-log")
        shutil.copy(FOREIGN, s.path("foreign_instance.exe"))
        sent = s.path("sent")
        s.write_script(["sleep 200", f"wait-file {windows_path(sent)}", "sleep 300", "close"])
        app = self.run_app()
        foreign = subprocess.run([WINE_RUN, s.path("foreign_instance.exe"), "send", windows_path(foreign_log),
                                  CALLBACK], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        open(sent, "w").close()
        self.assertEqual(app.wait(timeout=60), 0)
        self.assertEqual(foreign.returncode, 0, read_lines(foreign_log))
        self.assertEqual(read_lines(foreign_log), ["answer 0"])
        trace = read_lines(s.trace)
        self.assertIn("arguments from another program refused", trace)
        self.assertNotIn("second start", trace)
        self.assertNotIn(f"deep-link {CALLBACK}", trace)
        self.assert_engine_clean(read_lines(s.log))


setUpModule, tearDownModule = wine_prefix.module_fixtures(lambda: WINE_RUN)


if __name__ == "__main__":
    EXE, FAKE, FOREIGN, WINE_RUN = (os.path.abspath(argument) for argument in sys.argv[1:5])
    unittest.main(argv=sys.argv[:1], verbosity=2)
