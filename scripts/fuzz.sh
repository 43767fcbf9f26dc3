#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each over its seed corpus.
#
#   scripts/fuzz.sh short        a fixed, small number of runs per target (part of the tests)
#   scripts/fuzz.sh long [secs]  each target for secs seconds (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-short}
seconds=${2:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

status=0
for target in build-fuzz/fuzz/fuzz_*; do
	[ -x "$target" ] || continue
	name=$(basename "$target")
	corpus="fuzz/corpus/${name#fuzz_}"
	work=$(mktemp -d)
	[ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
	if [ "$mode" = long ]; then
		args=(-max_total_time="$seconds")
	else
		args=(-runs=20000 -seed=1)
	fi
	echo "=== fuzz: $name ${args[*]}" >&2
	if ! "$target" "${args[@]}" -max_len=65536 -timeout=10 "$work" >"$work.log" 2>&1; then
		tail -n 40 "$work.log" >&2
		status=1
	fi
	rm -rf "$work" "$work.log"
done
exit $status
