#!/usr/bin/env python3
"""Runs SQL queries on a journal opened read-only and prints their rows as one
JSON array (one list of rows per query)."""

import json
import sqlite3
import sys


def main():
    path = sys.argv[1]
    connection = sqlite3.connect("file:" + path + "?mode=ro", uri=True)
    print(json.dumps([connection.execute(query).fetchall() for query in sys.argv[2:]]))


if __name__ == "__main__":
    main()
