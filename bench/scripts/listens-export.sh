#!/usr/bin/env bash
# overhear-listens' export of a journal of 1,000,000 listens against Python's
# sqlite3 and json modules writing the same array from the same journal
# (bench/scripts/listens_export_floor.py), and the processor time of a
# recording pass that finds nothing new:
#
#   bench/scripts/listens-export.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR (default build-release) must hold overhear-listens, OverhearServer,
# bench_report_logger and bench_listens_journal; LISTENS_EXPORT_SIZE overrides
# the size. ROUNDS (default 3) alternate the two exports, to /dev/null; the
# outputs are compared once. The server runs with a log of 30 songs. Lines:
#
#   export SIZE MEDIAN_S PEAK_KIB PYTHON_MEDIAN_S PYTHON_PEAK_KIB
#   pass JOURNAL_LISTENS IN_PROCESS_US WHOLE_PROCESS_US
#
# IN_PROCESS_US is the processor time of one pass of the recorder that `record`
# and `submit` run (bench_listens_journal poll, 2,000 passes after the first);
# WHOLE_PROCESS_US that of one `record --once` process (user and system, the
# mean of 20, through getrusage), for a journal of 30 listens and one of SIZE.
# Every process started here is ended here, by its id.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-release}"
rounds="${2:-3}"
size="${LISTENS_EXPORT_SIZE:-1000000}"

source "$root/bench/scripts/common.sh"
require_built listens/overhear-listens server/OverhearServer bench/bench_report_logger \
	bench/bench_listens_journal
start_work listens-export
source "$root/bench/scripts/listens-common.sh"

tool="$build/listens/overhear-listens"
journal="$work/big/overhear/listens/journal.sqlite"
fill_journal "$work/big" "$size"
# The first export records the song log; the ones timed find nothing new.
XDG_STATE_HOME="$work/big" "$tool" export > "$work/tool.json"
python3 "$root/bench/scripts/listens_export_floor.py" "$journal" > "$work/python.json"
if ! cmp -s "$work/tool.json" "$work/python.json"; then
	echo "$bench_name: the two exports differ" >&2
	exit 1
fi
rm "$work/tool.json" "$work/python.json"

: > "$work/tool.txt"
: > "$work/python.txt"
for ((round = 0; round < rounds; round++)); do
	XDG_STATE_HOME="$work/big" /usr/bin/time -f "%e %M" -a -o "$work/tool.txt" "$tool" export \
		> /dev/null
	/usr/bin/time -f "%e %M" -a -o "$work/python.txt" \
		python3 "$root/bench/scripts/listens_export_floor.py" "$journal" > /dev/null
done
echo "export $size $(median 1 < "$work/tool.txt") $(median 2 < "$work/tool.txt")" \
	"$(median 1 < "$work/python.txt") $(median 2 < "$work/python.txt")"

# pass STATE_HOME LISTENS: the two figures of a pass over that journal.
pass() {
	local in_process whole
	in_process=$("$build/bench/bench_listens_journal" poll "$1/overhear/listens" 2000 \
		| awk '{ print $4 }')
	# /usr/bin/time counts in hundredths of a second: too coarse here.
	whole=$(XDG_STATE_HOME="$1" python3 -c '
import resource, subprocess, sys
for _ in range(20):
    subprocess.run(sys.argv[1:], check=True)
used = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.0f" % ((used.ru_utime + used.ru_stime) / 20 * 1e6))' "$tool" record --once)
	echo "pass $2 $in_process $whole"
}
fill_journal "$work/small" 0
XDG_STATE_HOME="$work/small" "$tool" record --once
pass "$work/small" 30
pass "$work/big" $((size + 30))
