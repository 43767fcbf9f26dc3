# What the bench scripts share; sourced, never run. Each script sets `build`
# before it calls these. Messages start with the sourcing script's name.

bench_name=$(basename "$0")

# Fails unless every program (a path under $build) is built.
require_built() {
	local program
	for program in "$@"; do
		if [ ! -x "$build/$program" ]; then
			echo "$bench_name: $build/$program is missing; build it first" >&2
			exit 1
		fi
	done
}

# Makes the script's working directory `work` and, on exit, ends every process
# whose id is in `pids` (by that id) and removes the directory (kept when
# KEEP_WORK is set).
start_work() {
	work="$(mktemp -d "${TMPDIR:-/tmp}/overhear-$1-XXXXXX")"
	pids=()
	trap end_work EXIT
}
end_work() {
	local pid
	for pid in "${pids[@]}"; do
		kill "$pid" 2> /dev/null || true
	done
	for pid in "${pids[@]}"; do
		wait "$pid" 2> /dev/null || true
	done
	[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}

# Waits up to 20 s for a condition given as a command.
wait_until() {
	local _
	for _ in $(seq 200); do
		if "$@"; then
			return 0
		fi
		sleep 0.1
	done
	echo "$bench_name: timed out waiting for: $*" >&2
	return 1
}
