# What the listens benchmarks share; sourced after common.sh and start_work.
# Starts a private OverhearServer with a song log of 30 (bench_report_logger)
# and the accept-all service (listens_service.py, its port in service_port,
# its requests in $work/service.log), writes a token file $work/token, and
# defines fill_journal and median.

mkdir -m 700 "$work/machine" "$work/config" "$work/data"
export OVERHEAR_MACHINE_DIR="$work/machine" XDG_CONFIG_HOME="$work/config" \
	XDG_DATA_HOME="$work/data"
"$build/server/OverhearServer" &
pids+=($!)
"$build/bench/bench_report_logger" serve 30 > "$work/logger.out" &
pids+=($!)
wait_until grep -qs ready "$work/logger.out"
(umask 077 && echo tok-bench > "$work/token")
python3 "$root/bench/scripts/listens_service.py" --port-file "$work/port" \
	--log "$work/service.log" &
pids+=($!)
wait_until test -s "$work/port"
service_port=$(cat "$work/port")

# fill_journal STATE_HOME COUNT [SERVICE]: a journal of COUNT made-up listens
# under STATE_HOME/overhear/listens, waiting for SERVICE when it is given.
fill_journal() {
	(umask 077 && mkdir -p "$1/overhear/listens")
	"$build/bench/bench_listens_journal" fill "$1/overhear/listens" "$2" ${3:+"$3"}
}

# The median of column COLUMN of the numbers on standard input.
median() {
	awk -v c="$1" '{ print $c }' | sort -g | awk '{ v[NR] = $1 } END {
		if (NR == 0) { print "nan"; exit }
		print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
