#!/usr/bin/env python3
"""A small ListenBrainz-compatible service for the tests.

POST /1/submit-listens with "Authorization: Token TOKEN" and the service's
JSON is checked for its shape and answered as the real service does. Like the
real one it keeps a listen once: a listen with the listened_at, track and
artist of one it already has is counted as a duplicate and not kept again.
Every listen that reaches it is written to the record file as one JSON line,
{"listen": ..., "duplicate": bool, "at": seconds}; every request to the
requests file, {"status": N, "at": seconds, "count": listens}.

--fail takes the answers to the first requests, in order: 500, 429 (with
X-RateLimit-Reset-In: --reset-in unless that is "none", and Retry-After:
--retry-after when given), hang (holds the request --hang seconds and closes
it unanswered), redirect (307 to /moved on this service) or ok; --then is the
answer to every request after them (ok unless given). A listen whose track
name holds MALFORMED is answered 400 (the whole request, as the real service
does). With --most N, a request of more than N listens is answered 413
Payload Too Large. --connections names a file that gets one JSON line per TCP
connection accepted. GET /1/validate-token answers whether the token is
--token, with the user name --user.
"""

import argparse
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--token", required=True)
    parser.add_argument("--user", default="tester")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--requests", required=True)
    parser.add_argument("--fail", default="")
    parser.add_argument("--reset-in", default="1")
    parser.add_argument("--retry-after", default=None)
    parser.add_argument("--then", default="ok")
    parser.add_argument("--most", type=int, default=0)
    parser.add_argument("--connections", default=None)
    parser.add_argument("--hang", type=float, default=5)
    parser.add_argument("--delay", type=float, default=0)
    options = parser.parse_args()

    lock = threading.Lock()
    failures = [f for f in options.fail.split(",") if f]
    kept = set()

    def log(path, entry):
        with open(path, "a") as out:
            out.write(json.dumps(entry) + "\n")
            out.flush()

    def shape_error(document):
        if not isinstance(document, dict):
            return "the document is no JSON object"
        kind = document.get("listen_type")
        payload = document.get("payload")
        if kind not in ("single", "import") or not isinstance(payload, list) or not payload:
            return "listen_type or payload is missing"
        if kind == "single" and len(payload) != 1:
            return "a single listen_type takes one listen"
        for listen in payload:
            if not isinstance(listen, dict) or not isinstance(listen.get("listened_at"), int):
                return "listened_at is missing"
            metadata = listen.get("track_metadata")
            if not isinstance(metadata, dict):
                return "track_metadata is missing"
            for name in ("artist_name", "track_name"):
                if not isinstance(metadata.get(name), str) or not metadata[name]:
                    return name + " is missing"
            if "MALFORMED" in metadata["track_name"]:
                return "track_name is malformed"
            extra = metadata.get("additional_info", {})
            if not isinstance(extra, dict) or not isinstance(extra.get("tracknumber", 0), int):
                return "additional_info.tracknumber is no number"
        return None

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def setup(self):
            super().setup()
            if options.connections:
                with lock:
                    log(options.connections, {"at": time.time(), "port": self.client_address[1]})

        def do_GET(self):
            # The token check a client makes at start, answered as the real
            # service does: 200 either way, "valid" telling. Not logged as a
            # request, so that the counts of submissions stay what they were.
            if self.path != "/1/validate-token":
                return self.answer(404, {"code": 404, "error": "Not found"}, log_it=False)
            valid = self.headers.get("Authorization") == "Token " + options.token
            body = {"code": 200, "valid": valid,
                    "message": "Token valid." if valid else "Token invalid."}
            if valid:
                body["user_name"] = options.user
            return self.answer(200, body, log_it=False)

        def answer(self, status, body, headers=(), log_it=True):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(data)
            if log_it:
                log(options.requests, {"status": status, "at": time.time(), "path": self.path,
                                       "count": self.count})

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            self.count = None
            try:
                self.count = len(json.loads(body)["payload"])
            except (ValueError, KeyError, TypeError):
                pass
            if options.delay:
                time.sleep(options.delay)
            with lock:
                failure = failures.pop(0) if failures else options.then
            if failure == "hang":
                log(options.requests, {"status": "hang", "at": time.time()})
                time.sleep(options.hang)
                self.close_connection = True
                return
            if failure == "500":
                return self.answer(500, {"code": 500, "error": "Something went wrong"})
            if failure == "429":
                headers = [("X-RateLimit-Limit", "30"), ("X-RateLimit-Remaining", "0")]
                if options.reset_in != "none":
                    headers.append(("X-RateLimit-Reset-In", options.reset_in))
                if options.retry_after is not None:
                    headers.append(("Retry-After", options.retry_after))
                return self.answer(429, {"code": 429, "error": "Too many requests"}, headers)
            if failure == "redirect":
                return self.answer(307, {"code": 307, "error": "Moved"},
                                   [("Location", "/moved")])
            if self.path != "/1/submit-listens":
                return self.answer(404, {"code": 404, "error": "Not found"})
            if self.headers.get("Authorization") != "Token " + options.token:
                return self.answer(401, {"code": 401, "error": "Invalid authorization token."})
            try:
                document = json.loads(body)
            except ValueError:
                return self.answer(400, {"code": 400, "error": "Cannot parse JSON document"})
            error = shape_error(document)
            if not error and options.most and len(document["payload"]) > options.most:
                return self.answer(413, {"code": 413, "error": "Payload too large"})
            if error:
                return self.answer(400, {"code": 400, "error": error})
            with lock:
                for listen in document["payload"]:
                    metadata = listen["track_metadata"]
                    key = (listen["listened_at"], metadata["track_name"], metadata["artist_name"])
                    log(options.record, {"listen": listen, "duplicate": key in kept,
                                         "listen_type": document["listen_type"],
                                         "at": time.time()})
                    kept.add(key)
            self.answer(200, {"status": "ok"})

    class Server(ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # a client that gave up on its request (a time-out, a kill)

    server = Server(("127.0.0.1", options.port), Handler)
    server.daemon_threads = True
    temporary = options.port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(temporary, options.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
