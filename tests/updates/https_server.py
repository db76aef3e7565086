#!/usr/bin/python3
"""Loopback HTTPS server for update tests. Routes come from a JSON file re-read on every request:
{"/path": {"status": 200, "body": "...", "body_file": "...", "length": true, "chunk": 0,
           "delay_ms": 0, "truncate": 0, "location": "...", "hang": false}}"""
import json, os, socket, ssl, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

cert, key, routes_file, port_file = sys.argv[1:5]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(routes_file) as f:
            routes = json.load(f)
        route = routes.get(self.path.split("?")[0])
        if route is None:
            route = {"status": 404, "body": "not found"}
        if route.get("hang"):
            time.sleep(60)
            return
        body = route.get("body", "").encode()
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        self.send_response(route.get("status", 200))
        if "location" in route:
            self.send_header("Location", route["location"])
        announced = len(body) + route.get("truncate", 0)
        if route.get("length", True):
            self.send_header("Content-Length", str(announced))
        else:
            self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        chunk = route.get("chunk", 0) or len(body) or 1
        delay = route.get("delay_ms", 0) / 1000.0
        for i in range(0, len(body), chunk):
            piece = body[i:i + chunk]
            if route.get("length", True):
                self.wfile.write(piece)
            else:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.flush()
            if delay:
                time.sleep(delay)
        if not route.get("length", True):
            self.wfile.write(b"0\r\n\r\n")
        self.close_connection = True


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
# End with the parent test process.
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
server.serve_forever()
