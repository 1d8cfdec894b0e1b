#!/usr/bin/env python3
"""A forward HTTP proxy on loopback for the proxy tests.

It takes requests in absolute form ("GET http://127.0.0.1:PORT/path HTTP/1.1"), passes them on to a
server on the loopback address only, writes "METHOD URL" to the log file for each, and answers with
what the server answered. It listens on a free port of 127.0.0.1, writes that port to the port file,
and ends by itself after two minutes at the latest.
"""
import http.client
import os
import http.server
import sys
import threading
import urllib.parse

port_file, log_file = sys.argv[1], sys.argv[2]
LOOPBACK = {"127.0.0.1", "localhost", "::1"}
DROPPED = {"connection", "keep-alive", "proxy-connection", "proxy-authorization", "transfer-encoding"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def forward(self):
        target = urllib.parse.urlsplit(self.path)
        if target.scheme != "http" or target.hostname not in LOOPBACK:
            self.send_error(403, "loopback targets only")
            return
        with open(log_file, "a", encoding="utf-8") as log:
            log.write(f"{self.command} {self.path}\n")
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        headers = {k: v for k, v in self.headers.items() if k.lower() not in DROPPED}
        upstream = http.client.HTTPConnection(target.hostname, target.port or 80, timeout=10)
        path = target.path or "/"
        if target.query:
            path += "?" + target.query
        upstream.request(self.command, path, body=body, headers=headers)
        answer = upstream.getresponse()
        data = answer.read()
        upstream.close()
        self.send_response(answer.status)
        for name, value in answer.getheaders():
            if name.lower() not in DROPPED and name.lower() != "content-length":
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_PUT = do_DELETE = forward

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
deadline = threading.Timer(120, server.shutdown)
deadline.daemon = True
deadline.start()
with open(port_file + ".part", "w", encoding="utf-8") as out:
    out.write(str(server.server_address[1]))
# The port file appears whole, by rename.
os.replace(port_file + ".part", port_file)
server.serve_forever()
