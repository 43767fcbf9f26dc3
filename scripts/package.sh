#!/usr/bin/env bash
# Makes the Debian package from a build tree: builds what is out of date,
# then lets CPack install the tree under /usr in a staging directory and
# pack it. Prints the path of the package.
#
#   scripts/package.sh [BUILD_DIR [OUTPUT_DIR]]
#
# BUILD_DIR defaults to build-ci (configured with the ci preset when it is
# missing); OUTPUT_DIR to BUILD_DIR/package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build=${1:-$root/build-ci}
output=${2:-$build/package}
if [ ! -f "$build/CPackConfig.cmake" ]; then
	if [ "$build" != "$root/build-ci" ]; then
		echo "package.sh: $build is not a configured build tree" >&2
		exit 2
	fi
	(cd "$root" && cmake --preset ci >/dev/null)
fi
cmake --build "$build" >&2
mkdir -p "$output"
cpack --config "$build/CPackConfig.cmake" -B "$output" >&2
shopt -s nullglob
packages=("$output"/*.deb)
if [ ${#packages[@]} -ne 1 ]; then
	echo "package.sh: expected one package in $output, found ${#packages[@]}" >&2
	exit 1
fi
echo "${packages[0]}"
