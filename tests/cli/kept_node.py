#!/usr/bin/env python3
"""A JSON-RPC node on Python's own http.server, which keeps its connections
between requests (HTTP/1.1), runs a velkor command against it and prints, as
one JSON object, what the command printed and the ids of the calls the node
received, in order.

    kept_node.py [--idle-close S] [--stray-after S] [--lines N] -- VELKOR ARGS...

--idle-close: the server closes a connection that sat idle S seconds, the
way http.server does with a handler timeout. --stray-after: S seconds after
each reply, the server writes a stray CRLF on its connection. --lines: the
command is stopped once it printed N lines (a --watch loop never ends).
"--rpc URL" is added to the command. Every call is answered with an empty
object as its result."""
import argparse
import json
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--idle-close", type=float)
parser.add_argument("--stray-after", type=float)
parser.add_argument("--lines", type=int)
parser.add_argument("command", nargs=argparse.REMAINDER)
options = parser.parse_args()
command = options.command[1:] if options.command[:1] == ["--"] else options.command

ids = []
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = options.idle_close

    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
        with lock:
            ids.append(request.get("id"))
        reply = json.dumps({"jsonrpc": "2.0", "result": {}, "id": request.get("id")}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
        self.wfile.flush()
        if options.stray_after is not None:
            threading.Timer(options.stray_after, self.stray).start()

    def stray(self):
        try:
            self.connection.sendall(b"\r\n")
        except OSError:
            pass

    def log_message(self, format, *args):
        pass


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that went away while it was answered


server = Server(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = "http://127.0.0.1:%d" % server.server_address[1]

child = subprocess.Popen(command + ["--rpc", url], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
if options.lines is None:
    out, err = child.communicate()
    lines = out.splitlines()
else:
    lines = [child.stdout.readline().rstrip("\n") for _ in range(options.lines)]
    child.kill()
    err = child.communicate()[1]
with lock:
    print(json.dumps({"lines": lines, "status": child.returncode, "stderr": err, "ids": ids}))
sys.exit(0)
