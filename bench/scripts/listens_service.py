#!/usr/bin/env python3
"""An accept-all ListenBrainz-compatible service for the listens benchmarks.

POST /1/submit-listens is read whole and answered 200 {"status": "ok"} on a
kept-alive HTTP/1.1 connection, without looking into the JSON. Each request
adds a line "LISTENS BYTES" to --log (the listens counted as the
occurrences of "listened_at"). --port-file gets the port once it listens.
"""

import argparse
import os
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

ANSWER = b'{"status": "ok"}'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    options = parser.parse_args()
    log = open(options.log, "a", buffering=1)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # The answer's header and body go in two writes; without this, the
        # second waits for the client's delayed acknowledgement (40 ms).
        disable_nagle_algorithm = True

        def log_message(self, *args):
            pass

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            log.write("%d %d\n" % (body.count(b'"listened_at"'), len(body)))
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(ANSWER)))
            self.end_headers()
            self.wfile.write(ANSWER)

    server = HTTPServer(("127.0.0.1", 0), Handler)
    temporary = options.port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(temporary, options.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
