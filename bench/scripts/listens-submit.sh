#!/usr/bin/env bash
# overhear-listens' `submit --once` of a journal of waiting listens to a local
# accept-all service (bench/scripts/listens_service.py), against the floor of
# Python posting the same batches of 1000 on one kept-alive connection
# (bench/scripts/listens_floor.py):
#
#   bench/scripts/listens-submit.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR (default build-release) must hold overhear-listens, OverhearServer,
# bench_report_logger and bench_listens_journal. LISTENS_SIZES overrides the
# sizes (default "100000 1000000"). For each size the journal is filled once
# (bench_listens_journal fill), its listens waiting for the service, and
# copied afresh for each of ROUNDS (default 3) rounds, which alternate the
# tool and the floor. The server runs with a log of 30 songs, which the first
# export records, so both send SIZE + 30. One line per size:
#
#   submit SIZE MEDIAN_S FLOOR_MEDIAN_S PEAK_KIB CPU_S FIRST_S
#
# PEAK_KIB is the tool's peak resident size, CPU_S its user and system time
# (medians); FIRST_S the median time of the same submission when the journal
# was filled before the service was known, so that its first start queues
# every listen for it. Every process started here is ended here, by its id.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-release}"
rounds="${2:-3}"
read -r -a sizes <<< "${LISTENS_SIZES:-100000 1000000}"

source "$root/bench/scripts/common.sh"
require_built listens/overhear-listens server/OverhearServer bench/bench_report_logger \
	bench/bench_listens_journal
start_work listens-submit
source "$root/bench/scripts/listens-common.sh"

url="http://127.0.0.1:$service_port"
# submit_once BASE OUT: one submit --once from a copy of the journal in BASE,
# its "seconds peak_kib cpu_s" added to OUT.
submit_once() {
	rm -rf "$work/state"
	cp -a "$1" "$work/state"
	: > "$work/service.log"
	XDG_STATE_HOME="$work/state" /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" \
		"$build/listens/overhear-listens" submit --once --url "$url" --token-file "$work/token" \
		2> "$work/submit.err" || { cat "$work/submit.err" >&2; exit 1; }
	arrived=$(awk '{ n += $1 } END { print n + 0 }' "$work/service.log")
	if [ "$arrived" -ne $((size + 30)) ]; then
		echo "$bench_name: $arrived of $((size + 30)) listens arrived" >&2
		exit 1
	fi
	awk '{ print $1, $2, $3 + $4 }' "$work/time.txt" >> "$2"
}

for size in "${sizes[@]}"; do
	base="$work/base-$size"
	fresh="$work/fresh-$size"
	fill_journal "$base" "$size" "$url"
	fill_journal "$fresh" "$size"
	XDG_STATE_HOME="$base" "$build/listens/overhear-listens" export > "$work/export.json"
	XDG_STATE_HOME="$fresh" "$build/listens/overhear-listens" export > /dev/null
	: > "$work/submit.txt"
	: > "$work/first.txt"
	: > "$work/floor.txt"
	for ((round = 0; round < rounds; round++)); do
		submit_once "$base" "$work/submit.txt"
		submit_once "$fresh" "$work/first.txt"
		python3 "$root/bench/scripts/listens_floor.py" "$work/export.json" "$url" tok-bench \
			| awk '{ print $4 }' >> "$work/floor.txt"
	done
	echo "submit $size $(median 1 < "$work/submit.txt") $(median 1 < "$work/floor.txt")" \
		"$(median 2 < "$work/submit.txt") $(median 3 < "$work/submit.txt")" \
		"$(median 1 < "$work/first.txt")"
	rm -rf "$base" "$fresh" "$work/state"
done
