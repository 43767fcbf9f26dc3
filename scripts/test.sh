#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the whole
# suite again under AddressSanitizer+UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then short fuzz runs. The tree is also built once with
# CMake's default generator, Unix Makefiles, as a plain
# "cmake -S . -B build && cmake --build build" does (nothing run there). Exit
# status is non-zero if any of it fails.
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

# Builds only: the suite runs on the presets' Ninja builds.
build_with_make() {
	echo "=== Unix Makefiles: configure and build" >&2
	cmake -S . -B build-make -G "Unix Makefiles" >/dev/null
	cmake --build build-make -j "$jobs" >/dev/null
}

run_suite ci
[ "$mode" = quick ] && exit 0
build_with_make
run_suite asan
run_suite tsan
bash scripts/fuzz.sh short
