#!/usr/bin/env python3
"""Reads an export of overhear-listens from standard input in the format named
by the first argument, checks its shape, and prints its listens as one JSON
array of [listened_at, title, artist, album, track, file] rows (the CSV's
listened_at_utc checked against listened_at and left out; for the
service's form: [listened_at, track_name, artist_name, release_name,
tracknumber or ""]). Exits 1 with the reason when the export is malformed."""

import csv
import datetime
import io
import json
import sys


def fail(reason):
    print(reason, file=sys.stderr)
    sys.exit(1)


def main():
    text = sys.stdin.buffer.read().decode("utf-8")
    form = sys.argv[1]
    rows = []
    if form == "listenbrainz":
        listens = json.loads(text)
        if not isinstance(listens, list):
            fail("not a JSON array")
        for listen in listens:
            metadata = listen["track_metadata"]
            if not isinstance(listen["listened_at"], int):
                fail("listened_at is no number")
            for name in ("artist_name", "track_name"):
                if not isinstance(metadata[name], str) or not metadata[name]:
                    fail(name + " is missing")
            number = metadata.get("additional_info", {}).get("tracknumber", "")
            rows.append([listen["listened_at"], metadata["track_name"], metadata["artist_name"],
                         metadata.get("release_name", ""), number])
    elif form == "jsonl":
        for line in text.splitlines():
            record = json.loads(line)
            rows.append([record["listened_at"], record.get("title", ""), record.get("artist", ""),
                         record.get("album", ""), record.get("track", ""), record.get("file", "")])
    elif form == "csv":
        reader = csv.reader(io.StringIO(text, newline=""))
        if next(reader) != ["listened_at", "title", "artist", "album", "track", "file",
                            "listened_at_utc"]:
            fail("the header is wrong")
        for row in reader:
            if len(row) != 7:
                fail("a row has %d fields" % len(row))
            utc = datetime.datetime.fromtimestamp(int(row[0]), datetime.timezone.utc)
            if row[6] != utc.strftime("%Y-%m-%dT%H:%M:%SZ"):
                fail("listened_at_utc %s is not listened_at %s" % (row[6], row[0]))
            rows.append([int(row[0])] + row[1:6])
    else:
        fail("unknown format " + form)
    print(json.dumps(rows))


if __name__ == "__main__":
    main()
