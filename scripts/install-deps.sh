#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, test and run.
# Installs only what is missing; safe to run again.
set -euo pipefail

packages=(
	cmake ninja-build g++ clang libclang-rt-14-dev
	libgtest-dev libgmock-dev libbenchmark-dev
	attr libattr1-dev
	libsndfile1-dev libtag1-dev flac
	libxml2-dev libxml2-utils
	libmsgpack-dev libmsgpack-cxx-dev
	python3
	# overhear-listens: submissions over HTTP and the queue's checksums (its JSON
	# library, nlohmann-json3-dev, is listed for overhear-page below)
	libcurl4-openssl-dev
	zlib1g-dev
	# systemd-analyze, which checks overhear-listens' user unit
	systemd
	# overhear-page: JSON output, its browser tests and its schema checks
	nlohmann-json3-dev
	chromium
	python3-jsonschema
	# the songs of the browser test
	sox
)

missing=()
for p in "${packages[@]}"; do
	if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
		missing+=("$p")
	fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
	$sudo apt-get update
	$sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
