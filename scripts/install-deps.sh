#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, test and run.
# Installs only what is missing; safe to run again.
set -euo pipefail

packages=(
	cmake ninja-build g++ clang libclang-rt-14-dev
	libgtest-dev libgmock-dev libbenchmark-dev
	attr libattr1-dev
	libsndfile1-dev libtag1-dev flac
	# Tests make audio files the way users' own are made and tagged.
	sox vorbis-tools opus-tools id3v2 lame
	libxml2-dev libxml2-utils
	libmsgpack-dev libmsgpack-cxx-dev
	python3
	# overhear-listens: submissions over HTTP and the queue's checksums (its JSON
	# library, nlohmann-json3-dev, is listed for overhear-page below)
	libcurl4-openssl-dev
	zlib1g-dev
	# overhear-listens: the journal (SQLite, and python3's sqlite3 module checks it
	# in the tests) and forget's patterns (RE2)
	libsqlite3-dev
	libre2-dev
	# overhear-listens: the services' file, listens.toml
	libtomlplusplus-dev
	# overhear-listens: Last.fm's request signatures (MD5)
	nettle-dev
	# overhear-page: JSON output, its browser tests and its schema checks
	nlohmann-json3-dev
	chromium
	python3-jsonschema
	# man pages from man/*.scd, and rendering them in the tests
	scdoc man-db groff-base
	# the Debian package: dpkg-deb, dpkg-shlibdeps, and checking it
	dpkg-dev lintian
	# the completions' helpers (_init_completion, _filedir)
	bash-completion
	# checking the zsh and fish completions
	zsh fish
	# systemd-analyze verify and security, on the user units in the tests
	systemd
	# the player's sound, and the sound test's private server and recorder (parec, pacat)
	libpulse-dev pulseaudio pulseaudio-utils
	# sox writes the test tones as MP3 and Ogg Vorbis too
	libsox-fmt-all
	# overhear-follow: the session bus (sd-bus) and MPD (libmpdclient)
	libsystemd-dev
	libmpdclient-dev
	# the follower's tests: a private session bus, mpv with its MPRIS plug-in,
	# MPD driven by mpc (the songs are sox's, tagged as above)
	dbus-daemon
	mpv
	mpv-mpris
	mpd
	mpc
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
