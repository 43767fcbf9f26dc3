#!/usr/bin/env python3
"""A small Last.fm 2.0 service for the tests.

Every call is a form-encoded POST to /2.0/ with api_key (--key, which may be
given more than once, for a key that replaces another) and api_sig, the MD5
of the parameters but format and callback sorted by name, each name then its
value, then the shared secret (--secret); a wrong key is answered with error
10, a wrong signature with error 13, as the real service does. With
--suspended every call so made is answered with error 26.

auth.getToken gives a token; auth.getSession answers error 14 ("not
authorized yet") to the first --approve-after calls and then the session
--session (the first one given) for the user --user. user.getInfo takes sk
(any --session given) and answers with the user's name, or error 9 for
another session. track.scrobble takes sk (any --session) and at most
50 listens, artist[i], track[i], timestamp[i] (album[i], trackNumber[i]);
each listen that reaches it is written to the record file as one JSON line
{"artist", "track", "timestamp", "album", "trackNumber", "ignored", "at"};
every call to the requests file, {"method", "error", "count", "at"}.

--fail takes the answers to the first scrobble calls, in order: an error
code (9, 11, 16, 26, 29) or ok; --then is the answer to every one after them.
A listen whose artist is --ignore-artist is ignored with code 1; with
--daily-limit every listen is ignored with code 5.
"""

import argparse
import hashlib
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MESSAGES = {
    9: "Invalid session key - Please re-authenticate",
    10: "Invalid API key",
    11: "Service Offline",
    13: "Invalid method signature supplied",
    14: "This token has not been authorized",
    16: "There was a temporary error processing your request",
    26: "Suspended API key",
    29: "Rate limit exceeded",
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--key", required=True, action="append")
    parser.add_argument("--secret", required=True)
    parser.add_argument("--session", required=True, action="append")
    parser.add_argument("--suspended", action="store_true")
    parser.add_argument("--user", default="tester")
    parser.add_argument("--approve-after", type=int, default=3)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--requests", required=True)
    parser.add_argument("--fail", default="")
    parser.add_argument("--then", default="ok")
    parser.add_argument("--ignore-artist", default=None)
    parser.add_argument("--daily-limit", action="store_true")
    options = parser.parse_args()

    lock = threading.Lock()
    failures = [f for f in options.fail.split(",") if f]
    polls = {"count": 0}

    def log(path, entry):
        with open(path, "a") as out:
            out.write(json.dumps(entry) + "\n")
            out.flush()

    def signature(parameters):
        text = "".join(name + value for name, value in sorted(parameters.items())
                       if name not in ("format", "callback", "api_sig"))
        return hashlib.md5((text + options.secret).encode()).hexdigest()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, document):
            body = json.dumps(document).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def error(self, method, code, count=0):
            log(options.requests, {"method": method, "error": code, "count": count,
                                   "at": time.time()})
            self.answer(403 if code in (9, 10, 13, 14, 26) else 503 if code in (11, 16) else 429
                        if code == 29 else 400, {"error": code, "message": MESSAGES.get(code, "")})

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            form = urllib.parse.parse_qs(self.rfile.read(length).decode(),
                                         keep_blank_values=True, strict_parsing=False)
            if any(len(values) != 1 for values in form.values()):
                return self.error("", 6)
            parameters = {name: values[0] for name, values in form.items()}
            method = parameters.get("method", "")
            if self.path != "/2.0/" or parameters.get("format") != "json":
                return self.error(method, 6)
            if parameters.get("api_key") not in options.key:
                return self.error(method, 10)
            if parameters.get("api_sig") != signature(parameters):
                return self.error(method, 13)
            if options.suspended:
                return self.error(method, 26)
            with lock:
                if method == "auth.getToken":
                    log(options.requests, {"method": method, "error": 0, "count": 0,
                                           "at": time.time()})
                    return self.answer(200, {"token": "tok-approved-later"})
                if method == "auth.getSession":
                    if parameters.get("token") != "tok-approved-later":
                        return self.error(method, 4)
                    polls["count"] += 1
                    if polls["count"] <= options.approve_after:
                        return self.error(method, 14)
                    log(options.requests, {"method": method, "error": 0, "count": 0,
                                           "at": time.time()})
                    return self.answer(200, {"session": {"name": options.user,
                                                         "key": options.session[0],
                                                         "subscriber": 0}})
                if method == "user.getInfo":
                    if parameters.get("sk") not in options.session:
                        return self.error(method, 9)
                    log(options.requests, {"method": method, "error": 0, "count": 0,
                                           "at": time.time()})
                    return self.answer(200, {"user": {"name": options.user, "playcount": "0"}})
                if method != "track.scrobble":
                    return self.error(method, 3)
                self.scrobble(parameters)

        def scrobble(self, parameters):
            count = sum(1 for name in parameters if name.startswith("timestamp["))
            if parameters.get("sk") not in options.session:
                return self.error("track.scrobble", 9, count)
            fate = failures.pop(0) if failures else options.then
            if fate != "ok":
                return self.error("track.scrobble", int(fate), count)
            if count == 0 or count > 50:
                return self.error("track.scrobble", 6, count)
            results = []
            for i in range(count):
                listen = {name: parameters.get(name + "[%d]" % i)
                          for name in ("artist", "track", "timestamp", "album", "trackNumber")}
                if not listen["artist"] or not listen["track"] or not listen["timestamp"]:
                    return self.error("track.scrobble", 6, count)
                ignored = 5 if options.daily_limit else 1 if listen["artist"] == options.ignore_artist else 0
                log(options.record, dict(listen, ignored=ignored, at=time.time()))
                results.append({
                    "artist": {"corrected": "0", "#text": listen["artist"]},
                    "track": {"corrected": "0", "#text": listen["track"]},
                    "timestamp": listen["timestamp"],
                    "ignoredMessage": {"code": str(ignored),
                                       "#text": "Artist was ignored" if ignored else ""},
                })
            log(options.requests, {"method": "track.scrobble", "error": 0, "count": count,
                                   "at": time.time()})
            accepted = sum(1 for r in results if r["ignoredMessage"]["code"] == "0")
            # One listen's result is an object, several an array, as the real service has it.
            self.answer(200, {"scrobbles": {
                "scrobble": results[0] if count == 1 else results,
                "@attr": {"accepted": accepted, "ignored": count - accepted}}})

    class Server(ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # a client that gave up on its request (a time-out, a kill)

    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    temporary = options.port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(temporary, options.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
