#!/usr/bin/env bash
# Debian packages that only the peer comparisons of the benchmarks need:
# sd-bus (libsystemd-dev), a private D-Bus daemon and dbus-send, mpd, mpc and
# libmpdclient-dev (the raw playlistinfo client), mpdscribble (the peer of
# overhear-follow --mpd; it logs to a file there, reaching no network), perf
# and strace (system calls counted), sox and flac (songs made),
# hyperfine for timing whole processes, and valgrind for instruction counts.
# The main build and the tests do not need any of them.
set -euo pipefail

packages=(libsystemd-dev libmpdclient-dev pkg-config dbus-daemon dbus-bin mpd mpc mpdscribble hyperfine
	valgrind time linux-perf strace sox flac)

missing=()
for package in "${packages[@]}"; do
	dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
		|| missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
	exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
	sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
