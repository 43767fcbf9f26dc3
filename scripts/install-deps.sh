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
	libpulse-dev # the player's sound, through the desktop's sound server
	pulseaudio # the sound test's private sound server
	pulseaudio-utils # parec and pacat: the sound test records the server's sink
	sox # the sound test's tones
	libsox-fmt-all # sox writes the tones as MP3 and Ogg Vorbis too
	opus-tools # opusenc: the sound test's Opus tone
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
