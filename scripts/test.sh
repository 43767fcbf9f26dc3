#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the whole
# suite again under AddressSanitizer+UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then short fuzz runs. Exit status is non-zero if any of
# it fails.
#
#   scripts/test.sh            everything
#   scripts/test.sh quick      the normal build's tests only
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
mode=${1:-all}

run_suite() {
	local preset=$1
	echo "=== $preset: configure and build" >&2
	cmake --preset "$preset" >/dev/null
	cmake --build --preset "$preset" -j "$jobs"
	echo "=== $preset: tests" >&2
	ctest --preset "$preset" -j "$jobs"
}

run_suite ci
[ "$mode" = quick ] && exit 0
run_suite asan
run_suite tsan
bash scripts/fuzz.sh short
