#!/usr/bin/env python3
"""The tools lane's relay: answers the model APIs the real tools call with a short "pong", logs every
request it sees, and hands every other request (sign-in, key list, model list) to the relay simulator.

Usage: logging_relay.py --upstream http://127.0.0.1:PORT --log FILE --port-file FILE
It listens on 127.0.0.1 only, on a free port written to the port file once it listens."""

import argparse
import http.server
import json
import os
import socketserver
import threading
import time
import urllib.error
import urllib.request

REPLY = "pong"
_lock = threading.Lock()


def sse(events):
    chunks = []
    for name, data in events:
        chunks.append(f"event: {name}\ndata: {json.dumps(data)}\n\n")
    return "".join(chunks).encode()


def responses_reply(request):
    """A Responses API answer: one assistant message holding the reply."""
    model = request.get("model") or "unknown"
    rid, mid, now = "resp_lane", "msg_lane", int(time.time())
    part = {"type": "output_text", "text": REPLY, "annotations": []}
    item = {"id": mid, "type": "message", "role": "assistant", "status": "completed", "content": [part]}
    usage = {"input_tokens": 5, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 1,
             "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 6}

    def response(status, output):
        return {"id": rid, "object": "response", "created_at": now, "status": status, "model": model,
                "output": output, "usage": usage if status == "completed" else None,
                "error": None, "incomplete_details": None}

    if not request.get("stream"):
        return "application/json", json.dumps(response("completed", [item])).encode()
    started = dict(item, status="in_progress", content=[])
    events = [
        ("response.created", {"type": "response.created", "response": response("in_progress", [])}),
        ("response.in_progress", {"type": "response.in_progress", "response": response("in_progress", [])}),
        ("response.output_item.added", {"type": "response.output_item.added", "output_index": 0, "item": started}),
        ("response.content_part.added", {"type": "response.content_part.added", "item_id": mid, "output_index": 0,
                                         "content_index": 0, "part": dict(part, text="")}),
        ("response.output_text.delta", {"type": "response.output_text.delta", "item_id": mid, "output_index": 0,
                                        "content_index": 0, "delta": REPLY, "logprobs": []}),
        ("response.output_text.done", {"type": "response.output_text.done", "item_id": mid, "output_index": 0,
                                       "content_index": 0, "text": REPLY, "logprobs": []}),
        ("response.content_part.done", {"type": "response.content_part.done", "item_id": mid, "output_index": 0,
                                        "content_index": 0, "part": part}),
        ("response.output_item.done", {"type": "response.output_item.done", "output_index": 0, "item": item}),
        ("response.completed", {"type": "response.completed", "response": response("completed", [item])}),
    ]
    for number, (_, data) in enumerate(events):
        data["sequence_number"] = number
    return "text/event-stream", sse(events)


def messages_reply(request):
    """A Messages API answer: one text block holding the reply."""
    model = request.get("model") or "unknown"
    usage = {"input_tokens": 5, "output_tokens": 1, "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0}
    message = {"id": "msg_lane", "type": "message", "role": "assistant", "model": model,
               "content": [{"type": "text", "text": REPLY}], "stop_reason": "end_turn", "stop_sequence": None,
               "usage": usage}
    if not request.get("stream"):
        return "application/json", json.dumps(message).encode()
    events = [
        ("message_start", {"type": "message_start",
                           "message": dict(message, content=[], stop_reason=None, usage=dict(usage, output_tokens=0))}),
        ("content_block_start", {"type": "content_block_start", "index": 0,
                                 "content_block": {"type": "text", "text": ""}}),
        ("content_block_delta", {"type": "content_block_delta", "index": 0,
                                 "delta": {"type": "text_delta", "text": REPLY}}),
        ("content_block_stop", {"type": "content_block_stop", "index": 0}),
        ("message_delta", {"type": "message_delta", "delta": {"stop_reason": "end_turn", "stop_sequence": None},
                           "usage": {"output_tokens": 1}}),
        ("message_stop", {"type": "message_stop"}),
    ]
    return "text/event-stream", sse(events)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body, answered):
        entry = {"method": self.command, "path": self.path.split("?")[0], "target": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()}, "answered": answered}
        try:
            parsed = json.loads(body) if body else None
        except ValueError:
            parsed = None
        if isinstance(parsed, dict):
            entry["model"] = parsed.get("model")
            entry["stream"] = parsed.get("stream")
        with _lock, open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    def answer(self, status, content_type, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path.split("?")[0]
        if self.command == "POST" and path in ("/v1/responses", "/v1/messages"):
            self.record(body, "pong")
            try:
                request = json.loads(body or b"{}")
            except ValueError:
                request = {}
            reply = responses_reply if path == "/v1/responses" else messages_reply
            content_type, payload = reply(request if isinstance(request, dict) else {})
            self.answer(200, content_type, payload)
            return
        if path.startswith("/v1/") and path not in ("/v1/models",):
            # Token counting and the like: logged, answered with a harmless empty object.
            self.record(body, "empty")
            self.answer(200, "application/json", b'{"input_tokens": 5}')
            return
        self.record(body, "upstream")
        upstream = urllib.request.Request(self.server.upstream + self.path, data=body or None, method=self.command)
        for name, value in self.headers.items():
            if name.lower() not in ("host", "content-length", "connection", "accept-encoding"):
                upstream.add_header(name, value)
        try:
            with urllib.request.urlopen(upstream, timeout=30) as reply:
                status, headers, payload = reply.status, reply.headers, reply.read()
        except urllib.error.HTTPError as error:
            status, headers, payload = error.code, error.headers, error.read()
        self.answer(status, headers.get("Content-Type", "application/octet-stream"), payload)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.upstream = args.upstream.rstrip("/")
    server.log_path = args.log
    temporary = args.port_file + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(f"{server.server_address[1]}\n")
    os.replace(temporary, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
