"""A relay that answers the way a broken or hostile one would, one fault class per mode, for the tests
that drive the real programs against it. Every mode but "normal" answers the account API with its
fault; sign-in through "normal" first, then switch.

    relay = HostileRelay(); relay.mode = "deep"; ... relay.origin ... relay.close()
    python3 hostile_relay.py <mode> [port]     (serves until interrupted; prints the origin)

Modes:
    normal    a well-behaved relay: a profile, three keys, a model list
    deep      every account answer is 200 with 100,000 nested arrays (about 200 KB)
    deep401   the same body with status 401
    huge      200 with a Content-Length of 2 GiB, sent as fast as the client reads
    chunked   200 with a chunked body that never ends
    million   the key list answers 1,000,000 keys in one page (each "{}", 3 MB in all)
    thousands the key list answers 20,000 keys in one page
    pages     the key list answers a full page of 100 keys for every page asked
    slow      the same, each page after `page_delay` seconds
"""

import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEEP = b"[" * 100_000 + b"]" * 100_000
PROFILE = {"id": 1, "username": "hostile", "email": "hostile@example.com", "balance": 1}


def full_page(page):
    return {"items": [{"id": page * 1000 + i, "name": f"k{i}", "key": f"sk-hostile-{page}-{i:04d}-abcdefgh",
                       "status": "active"} for i in range(100)], "total": 10 ** 9, "page": page}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def do_PUT(self):
        self.answer()

    def do_DELETE(self):
        self.answer()

    def send_json(self, value, status=200):
        body = value if isinstance(value, bytes) else json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def answer(self):
        relay = self.server.relay
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        path = self.path
        relay.requests.append(path)
        mode = relay.mode
        try:
            if path.startswith("/v1/models"):
                return self.send_json({"data": [{"id": "gpt-5"}, {"id": "claude-sonnet"}]})
            if mode == "deep":
                return self.send_json(DEEP)
            if mode == "deep401":
                return self.send_json(DEEP, 401)
            if mode == "huge":
                return self.endless(2 * 1024 ** 3)
            if mode == "chunked":
                return self.endless(None)
            if path.startswith("/api/v1/keys"):
                page = int(path.split("page=")[1].split("&")[0]) if "page=" in path else 1
                if mode == "million":
                    return self.send_json(b'{"data":{"items":[' + b",".join([b"{}"] * 1_000_000) + b"]}}")
                if mode == "thousands":
                    return self.send_json({"data": {"items": [{"id": i} for i in range(20_000)]}})
                if mode in ("pages", "slow"):
                    if mode == "slow":
                        relay.wake.wait(relay.page_delay)
                    return self.send_json({"data": full_page(page)})
                if self.command == "GET":
                    return self.send_json({"data": {"items": [
                        {"id": i, "name": f"key{i}", "key": f"sk-normal-{i:04d}-abcdefghijkl", "status": "active"}
                        for i in (1, 2, 3)], "total": 3}})
                return self.send_json({"data": {"id": 9}})
            if path.startswith("/api/v1/auth/me") or path.startswith("/api/v1/user/profile"):
                return self.send_json({"data": PROFILE})
            if path.startswith("/api/v1/usage/dashboard/api-keys-usage"):
                return self.send_json({"data": []})
            return self.send_json({"data": {}})
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped reading, as it should

    def endless(self, size):
        """Zeros as fast as the client takes them: `size` bytes, or chunks without end."""
        block = b" " * (1024 * 1024)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if size is None:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        sent = 0
        while size is None or sent < size:
            if size is None:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
            else:
                self.wfile.write(block)
            sent += len(block)
            self.server.relay.body_bytes_sent = sent


class HostileRelay:
    def __init__(self, port=0):
        self.mode = "normal"
        self.page_delay = 0.0
        self.requests = []
        self.body_bytes_sent = 0
        self.wake = threading.Event()  # never set: a wait on it is a plain sleep that close() can cut short
        self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        self.server.relay = self
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def origin(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.wake.set()
        self.server.shutdown()
        self.server.server_close()


if __name__ == "__main__":
    relay = HostileRelay(int(sys.argv[2]) if len(sys.argv) > 2 else 0)
    relay.mode = sys.argv[1] if len(sys.argv) > 1 else "normal"
    relay.page_delay = 2.0
    print(relay.origin, flush=True)
    try:
        relay.thread.join()
    except KeyboardInterrupt:
        relay.close()
