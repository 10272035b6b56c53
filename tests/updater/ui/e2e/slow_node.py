#!/usr/bin/env python3
"""A loopback proxy in front of an update node that holds every chunk request back
for a while, so that a window run shows its progress screen long enough to be seen.

    slow_node.py UPSTREAM_BASE_URL DELAY_SECONDS   prints its own base URL, then serves
"""
import http.server
import sys
import time
import urllib.error
import urllib.request

upstream = sys.argv[1].rstrip("/")
delay = float(sys.argv[2])
prefix = "/v2/updates"


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if "/chunks/" in self.path:
            time.sleep(delay)
        path = self.path[len(prefix):] if self.path.startswith(prefix) else self.path
        try:
            with urllib.request.urlopen(upstream + path, timeout=30) as response:
                body, status = response.read(), response.status
        except urllib.error.HTTPError as error:
            body, status = b"", error.code
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(f"http://127.0.0.1:{server.server_address[1]}{prefix}", flush=True)
server.serve_forever()
