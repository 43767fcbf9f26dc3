#!/usr/bin/env bash
# The report as the log grows: for each log size, OverhearClient against a
# running OverhearServer and the add-on's logger looper (bench_report_logger
# serve), ROUNDS runs one after another, and the peak memory of each of the
# three processes during a report.
#
#   bench/scripts/growth.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR (default build-release) must hold OverhearServer, OverhearClient
# and bench_report_logger. GROWTH_SIZES overrides the sizes (default
# "1000 10000 100000 300000 1000000"). One line per size:
#
#   growth SONGS MEDIAN_MS P10_MS P90_MS DOCUMENT_BYTES WHOLE_RUNS
#          SERVER_PEAK_KIB SERVER_AFTER_KIB LOGGER_EXTRA_KIB CLIENT_PEAK_KIB
#
# WHOLE_RUNS counts the runs whose document held every song. The server's
# and the logger's peaks are taken over the reports only: their peak resident
# size is reset (clear_refs) once the log is loaded. LOGGER_EXTRA_KIB is the
# logger's peak over its resident size before the first report;
# SERVER_AFTER_KIB the server's resident size 4 s after the last one. One size
# runs at a time, so a million songs (about 1.6 GB in all) never meet another.
# Every process started here is ended here, by its id.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-release}"
rounds="${2:-5}"
read -r -a sizes <<< "${GROWTH_SIZES:-1000 10000 100000 300000 1000000}"

source "$root/bench/scripts/common.sh"
require_built server/OverhearServer client/OverhearClient bench/bench_report_logger
start_work growth

status_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
# Percentile P (0-100) of the numbers on standard input, nearest rank.
percentile() {
	sort -g | awk -v p="$1" '{ v[NR] = $1 } END {
		if (NR == 0) { print "nan"; exit }
		r = int(p / 100 * NR + 0.999999); if (r < 1) r = 1; if (r > NR) r = NR; print v[r] }'
}

for songs in "${sizes[@]}"; do
	dir="$work/overhear-$songs"
	mkdir -m 700 "$dir"
	mkdir "$dir/config" "$dir/data"
	export OVERHEAR_MACHINE_DIR="$dir" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data"
	"$build/server/OverhearServer" &
	server=$!
	"$build/bench/bench_report_logger" serve "$songs" > "$dir/logger.out" &
	logger=$!
	pids+=("$server" "$logger")
	for _ in $(seq 1200); do
		grep -qs ready "$dir/logger.out" && break
		sleep 0.1
	done
	if ! grep -qs ready "$dir/logger.out"; then
		echo "growth.sh: the logger of $songs songs did not start" >&2
		exit 1
	fi
	echo 5 > "/proc/$server/clear_refs"
	echo 5 > "/proc/$logger/clear_refs"
	logger_before=$(status_kib "$logger" VmRSS)
	: > "$dir/times"
	whole=0
	client_peak=0
	for ((round = 0; round < rounds; round++)); do
		start=$(date +%s%N)
		/usr/bin/time -f '%M' -o "$dir/client.time" "$build/client/OverhearClient" > "$dir/out"
		end=$(date +%s%N)
		echo $(((end - start) / 1000)) >> "$dir/times"
		if [ "$(grep -o '<song>' "$dir/out" | wc -l)" -eq "$songs" ]; then
			whole=$((whole + 1))
		fi
		peak=$(tail -n 1 "$dir/client.time")
		[ "$peak" -gt "$client_peak" ] && client_peak=$peak
	done
	bytes=$(stat -c %s "$dir/out")
	# The server hands free memory back once it has been idle 3 s after a
	# large report; "after" is its size once that time has passed.
	sleep 4
	ms() { percentile "$1" < "$dir/times" | awk '{ printf "%.1f", $1 / 1000 }'; }
	echo "growth $songs $(ms 50) $(ms 10) $(ms 90) $bytes $whole" \
		"$(status_kib "$server" VmHWM) $(status_kib "$server" VmRSS)" \
		"$(($(status_kib "$logger" VmHWM) - logger_before)) $client_peak"
	kill "$server" "$logger"
	wait "$server" "$logger" 2> /dev/null || true
	pids=()
	rm -rf "$dir"
done
