#!/usr/bin/env python3
"""The peer of `overhear-listens export`: the same listens read from the same
journal with Python's sqlite3 module and written with its json module, one
listen at a time, in the same form (the service's JSON array, as
docs/listens.md describes it) to standard output.

    listens_export_floor.py JOURNAL
"""

import json
import sqlite3
import sys


def main():
    db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
    rows = db.execute(
        "SELECT date, by_file_name, title, artist, album, track, file_name FROM listens "
        "WHERE forgotten IS NULL ORDER BY date, id")
    out = sys.stdout
    out.write("[")
    first = True
    for date, by_file_name, title, artist, album, track, file_name in rows:
        if by_file_name:
            metadata = {"artist_name": "[unknown]", "track_name": file_name or "[unknown]"}
        else:
            metadata = {"artist_name": artist or "[unknown]", "track_name": title or "[unknown]"}
            if album:
                metadata["release_name"] = album
            if track.isdigit():
                metadata["additional_info"] = {"tracknumber": int(track)}
        out.write(("\n" if first else ",\n")
                  + json.dumps({"listened_at": date, "track_metadata": metadata},
                               ensure_ascii=False, separators=(",", ":"), sort_keys=True))
        first = False
    out.write("\n]\n")


if __name__ == "__main__":
    main()
