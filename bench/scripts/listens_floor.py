#!/usr/bin/env python3
"""The floor of a submission: the listens of an export (the service's JSON
array, as `overhear-listens export` writes it) posted to URL/1/submit-listens
in batches of 1000 on one kept-alive connection with http.client, each batch
made into its document with json.dumps as it goes. Reading the export is not
timed; prints "floor LISTENS REQUESTS SECONDS".

    listens_floor.py EXPORT URL TOKEN
"""

import http.client
import json
import sys
import time
import urllib.parse


def main():
    export, url, token = sys.argv[1:4]
    with open(export) as source:
        listens = json.load(source)
    parts = urllib.parse.urlsplit(url)
    headers = {"Authorization": "Token " + token, "Content-Type": "application/json"}
    start = time.perf_counter()
    connection = http.client.HTTPConnection(parts.hostname, parts.port)
    requests = 0
    for first in range(0, len(listens), 1000):
        batch = listens[first:first + 1000]
        document = {"listen_type": "import" if len(batch) > 1 else "single", "payload": batch}
        connection.request("POST", "/1/submit-listens", json.dumps(document).encode(), headers)
        answer = connection.getresponse()
        answer.read()
        if answer.status != 200:
            sys.exit("listens_floor.py: HTTP %d" % answer.status)
        requests += 1
    seconds = time.perf_counter() - start
    print("floor %d %d %.3f" % (len(listens), requests, seconds))


if __name__ == "__main__":
    main()
