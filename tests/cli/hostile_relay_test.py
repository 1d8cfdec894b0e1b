"""The real `kelvor` against a hostile relay (tests/support/hostile_relay.py), one fault class at a
time: every command ends in time with one clean line on standard error, an exit status below 128 and
its memory under a bound watched from outside (an address-space limit of 1 GiB on the child, and
the peak resident size the kernel reports once it has ended).

Run inside a private keyring (scripts/test-env):
    scripts/test-env python3 hostile_relay_test.py <kelvor>
"""

import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostile_relay import HostileRelay  # noqa: E402

KELVOR = None
ADDRESS_SPACE = 1024 ** 3
PEAK_RESIDENT = 300 * 1024 ** 2
# Any C0 control but the final line feed, DEL, or a C1 control.
CONTROL = re.compile("[\x00-\x09\x0b-\x1f\x7f\x80-\x9f]")

UNREADABLE = "KELVOR 返回了无法解析的数据"
INCOMPLETE = "无法读取账户的全部 API 密钥："


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


class HostileRelayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.relay = HostileRelay()
        cls.scratch = tempfile.mkdtemp(prefix="kelvor-hostile-")
        home = os.path.join(cls.scratch, "home")
        os.makedirs(home)
        cls.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_DATA_HOME=os.path.join(home, ".local/share"), KELVOR_DEV_RELAY_ORIGIN=cls.relay.origin,
                       PATH="/usr/bin:/bin", LC_ALL="C.UTF-8",
                       # glibc reserves 64 MiB of address space for each thread's malloc arena; with
                       # the few arenas of a small program the 1 GiB limit measures the program's own
                       # memory, not how many threads `status` runs at once.
                       MALLOC_ARENA_MAX="2")

    @classmethod
    def tearDownClass(cls):
        cls.relay.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        # A 401 makes the session go: every test signs in afresh against the well-behaved relay.
        self.relay.mode = "normal"
        signed_in = self.kelvor("login", "--token-stdin", stdin="tok-hostile-0123456789abcdef0123456789", expect=0)
        self.assertIn("hostile", signed_in.stdout)

    def kelvor(self, *args, stdin="", expect=1, within=20, env=None):
        """Runs kelvor and checks how it ended; answers its exit status, output and error text."""
        started = time.monotonic()
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            child = subprocess.Popen([KELVOR, *args], stdin=subprocess.PIPE, stdout=out, stderr=err,
                                     env=env or self.env, preexec_fn=limit_address_space)
            timer = threading.Timer(within, child.kill)
            timer.start()
            try:
                child.stdin.write(stdin.encode())
                child.stdin.close()
            except BrokenPipeError:
                pass
            # Reaped here rather than by subprocess, for this one child's peak resident size.
            _, status, usage = os.wait4(child.pid, 0)
            timer.cancel()
            child.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            done = subprocess.CompletedProcess(args, child.returncode, out.read().decode("utf-8", "replace"),
                                               err.read().decode("utf-8", "replace"))
        took = time.monotonic() - started
        peak = usage.ru_maxrss * 1024
        what = f"kelvor {' '.join(args)} in mode {self.relay.mode}"
        self.assertEqual(done.returncode, expect, f"{what}: {done.stderr!r}")
        self.assertLess(took, within, what)
        self.assertLess(peak, PEAK_RESIDENT, f"{what}: peak resident size {peak} bytes")
        if expect != 0:
            lines = done.stderr.splitlines()
            self.assertEqual(len(lines), 1, f"{what}: {done.stderr!r}")
            self.assertIsNone(CONTROL.search(done.stderr), f"{what}: {done.stderr!r}")
        return done

    def assert_fails(self, message, *args, **options):
        done = self.kelvor(*args, **options)
        self.assertIn(message, done.stderr, f"kelvor {' '.join(args)}")
        return done

    def test_answers_nested_past_the_limit_are_unreadable_data(self):
        self.relay.mode = "deep"
        for args in (("whoami",), ("status",), ("keys",), ("doctor", "--no-test"),
                     ("call", "tools_using_key", '{"id": 1}'), ("call", "get_overview"),
                     ("call", "create_api_key", '{"payload": {"name": "x"}}'),
                     ("call", "delete_api_key", '{"id": 1}')):
            self.assert_fails(UNREADABLE, *args)

    def test_a_deep_failure_body_is_a_failed_request_with_its_status(self):
        self.relay.mode = "deep401"
        self.assert_fails("请求失败（HTTP 401）", "call", "list_api_keys")
        self.assert_fails("请求失败（HTTP 401）", "keys")
        # Sign-in with a token the relay refuses.
        self.assert_fails("请求失败（HTTP 401）", "login", "--token-stdin", stdin="tok-other-0123456789abcdef0123456789abc")

    def test_arguments_nested_past_the_limit_are_refused_before_anything_is_sent(self):
        deep = "[" * 87_000 + "]" * 87_000
        before = len(self.relay.requests)
        for command, arguments in (("create_api_key", f'{{"payload": {deep}}}'),
                                   ("update_api_key", f'{{"id": 1, "payload": {deep}}}'),
                                   ("configure_tools", f'{{"apiKey": "sk-x", "tools": {deep}}}')):
            self.assert_fails("参数不是有效的 JSON：嵌套超过 256 层", "call", command, "-", stdin=arguments, expect=2)
        self.assertEqual(len(self.relay.requests), before)

    def test_a_body_of_two_gib_is_cut_off_at_the_limit(self):
        self.relay.mode = "huge"
        for args in (("whoami",), ("call", "list_api_keys")):
            self.relay.body_bytes_sent = 0
            self.assert_fails(UNREADABLE, *args)
            # The client stopped reading long before the end; the socket buffers hold the rest.
            self.assertLess(self.relay.body_bytes_sent, 256 * 1024 ** 2)

    def test_an_endless_chunked_body_is_cut_off_at_the_limit(self):
        self.relay.mode = "chunked"
        self.assert_fails(UNREADABLE, "call", "list_api_keys")
        self.assert_fails(UNREADABLE, "doctor", "--no-test")

    def test_a_million_keys_in_one_page_are_unreadable_and_twenty_thousand_too_many(self):
        self.relay.mode = "million"
        for args in (("doctor", "--no-test"), ("call", "check_tool_setups", '{"skipTest": true}'),
                     ("call", "tools_using_key", '{"id": 1}'), ("test", "codex", "--key-id", "424242"),
                     ("keys",)):
            self.assert_fails(UNREADABLE, *args)
        self.relay.mode = "thousands"
        for args in (("doctor", "--no-test"), ("call", "check_tool_setups", '{"skipTest": true}'),
                     ("call", "tools_using_key", '{"id": 1}'), ("test", "codex", "--key-id", "424242")):
            self.assert_fails(INCOMPLETE + "密钥超过 10000 个", *args)

    def test_the_listing_stops_after_its_pages(self):
        self.relay.mode = "pages"
        before = len(self.relay.requests)
        self.assert_fails(INCOMPLETE + "超过 100 页仍未读完", "call", "tools_using_key", '{"id": 1}')
        pages = [p for p in self.relay.requests[before:] if p.startswith("/api/v1/keys")]
        self.assertEqual(len(pages), 100)

    def test_the_listing_ends_at_its_deadline_however_slow_the_pages(self):
        self.relay.mode = "slow"
        self.relay.page_delay = 0.4
        env = dict(self.env, KELVOR_DEV_KEY_LIST_DEADLINE_MS="1500")
        for args in (("call", "tools_using_key", '{"id": 1}'), ("doctor", "--no-test"),
                     ("configure", "codex", "--key-id", "424242")):
            started = time.monotonic()
            self.assert_fails(INCOMPLETE + "1 秒内未能读完", *args, env=env, within=10)
            # The deadline, plus the one page under way when it passed.
            self.assertLess(time.monotonic() - started, 1.5 + 0.4 + 2)


if __name__ == "__main__":
    KELVOR = sys.argv.pop(1)
    unittest.main()
