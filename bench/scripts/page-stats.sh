#!/usr/bin/env bash
# `overhear-page --stats` over journals of LISTENS listens (and of a tenth of
# them, to show that memory does not follow the journal's size): ten years of
# made-up listening, 2,000 artists, 5,000 albums and 20,000 songs, entered by
# the real `overhear-listens import`.
#
#   bench/scripts/page-stats.sh [BUILD_DIR] [LISTENS] [ROUNDS]
#
# Defaults: build-release, 1,000,000 listens, 3 rounds. One line per journal
# and period, medians over the rounds:
#
#   page_stats LISTENS PERIOD WALL_S PEAK_RSS_KIB
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-release}"
listens="${2:-1000000}"
rounds="${3:-3}"

source "$root/bench/scripts/common.sh"
require_built listens/overhear-listens tools/page/overhear-page
start_work page-stats

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for count in $((listens / 10)) "$listens"; do
	python3 - "$count" "$work/history-$count.jsonl" << 'PYTHON'
import json, random, sys
count, path = int(sys.argv[1]), sys.argv[2]
random.seed(7)
start, span = 1483228800, 10 * 365 * 86400  # 2017-01-01, ten years
with open(path, "w") as out:
    for i in range(count):
        song = int(random.paretovariate(1.2)) % 20000
        artist = song % 2000
        out.write(json.dumps({"listened_at": start + i * span // count,
                              "title": "Song %d" % song, "artist": "Artist %d" % artist,
                              "album": "Album %d" % (song % 5000), "track": "%02d" % (song % 14 + 1)}) + "\n")
PYTHON
	state="$work/state-$count"
	XDG_STATE_HOME="$state" "$build/listens/overhear-listens" import "$work/history-$count.jsonl" > /dev/null
	rm "$work/history-$count.jsonl"
	# Now is the day after the last listen.
	now=$((1483228800 + 10 * 365 * 86400))
	for period in all week 2025; do
		for _ in $(seq "$rounds"); do
			XDG_STATE_HOME="$state" OVERHEAR_PAGE_NOW="$now" /usr/bin/time -f "%e %M" -o "$work/time" \
				"$build/tools/page/overhear-page" --stats --period "$period" -o "$work/stats.html"
			cat "$work/time"
		done > "$work/runs"
		echo "page_stats $count $period $(awk '{ print $1 }' "$work/runs" | median)" \
			"$(awk '{ print $2 }' "$work/runs" | median)"
	done
done
