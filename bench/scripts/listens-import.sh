#!/usr/bin/env bash
# `overhear-listens import` of LISTENS listens into an empty journal, from a
# ListenBrainz export (JSON lines, as the service's exports write them) and
# from the CSV of the Last.fm export tools, then the same file again (every
# listen there already).
#
#   bench/scripts/listens-import.sh [BUILD_DIR] [LISTENS] [ROUNDS]
#
# Defaults: build-release, 1,000,000 listens, 3 rounds. One line per format
# and pass, medians over the rounds:
#
#   listens_import FORMAT PASS LISTENS WALL_S CPU_S PEAK_RSS_KIB FILE_BYTES
#
# PASS is "empty" (into an empty journal) or "again" (the same file a second
# time). The files are made by python3 once; each round has a new journal.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-release}"
listens="${2:-1000000}"
rounds="${3:-3}"

source "$root/bench/scripts/common.sh"
require_built listens/overhear-listens
start_work listens-import

python3 - "$listens" "$work" << 'PYTHON'
import json, sys, uuid, random
count, work = int(sys.argv[1]), sys.argv[2]
random.seed(7)
artists = ["Artist %d" % i for i in range(2000)]
months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
import time
start = 1500000000
with open(work + "/listenbrainz.jsonl", "w") as lines, open(work + "/lastfm.csv", "w") as csv:
    for i in range(count):
        # A minute apart on the CSV (its dates have no seconds), seconds apart
        # in the export.
        artist = random.choice(artists)
        title = "Song %d, \"take\" %d" % (random.randrange(20000), i % 7)
        album = "Album %d" % random.randrange(5000)
        msid = str(uuid.UUID(int=random.getrandbits(128)))
        listen = {"inserted_at": start + i * 60 + 5, "listened_at": start + i * 60,
                  "recording_msid": msid, "user_name": "bench",
                  "track_metadata": {"artist_name": artist, "track_name": title,
                                     "release_name": album,
                                     "additional_info": {"tracknumber": i % 14 + 1,
                                                         "duration_ms": 200000 + i % 90000,
                                                         "submission_client": "bench",
                                                         "recording_msid": msid}}}
        lines.write(json.dumps(listen) + "\n")
        t = time.gmtime(start + i * 60)
        date = "%02d %s %d %02d:%02d" % (t.tm_mday, months[t.tm_mon - 1], t.tm_year, t.tm_hour,
                                          t.tm_min)
        quoted = '"' + title.replace('"', '""') + '"'
        csv.write("%s,%s,%s,%s\n" % (artist, album, quoted, date))
PYTHON

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for format in listenbrainz lastfm; do
	file="$work/listenbrainz.jsonl"
	[ "$format" = lastfm ] && file="$work/lastfm.csv"
	: > "$work/empty.txt"
	: > "$work/again.txt"
	for ((round = 0; round < rounds; round++)); do
		state="$work/state-$format-$round"
		mkdir -m 700 "$state"
		for pass in empty again; do
			XDG_STATE_HOME="$state" /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" \
				"$build/listens/overhear-listens" import --format "$format" "$file" \
				> "$work/out.txt" 2> "$work/err.txt" || {
				echo "$bench_name: import failed: $(cat "$work/err.txt")" >&2
				exit 1
			}
			read -r wall user system rss < "$work/time.txt"
			echo "$wall $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }') $rss" >> "$work/$pass.txt"
			if [ "$pass" = empty ] && ! grep -q "^$listens new, 0 already there, 0 unreadable" "$work/out.txt"; then
				echo "$bench_name: unexpected result: $(cat "$work/out.txt")" >&2
				exit 1
			fi
		done
		rm -rf "$state"
	done
	for pass in empty again; do
		echo "listens_import $format $pass $listens $(cut -d' ' -f1 "$work/$pass.txt" | median)" \
			"$(cut -d' ' -f2 "$work/$pass.txt" | median) $(cut -d' ' -f3 "$work/$pass.txt" | median)" \
			"$(stat -c %s "$file")"
	done
done
