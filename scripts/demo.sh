#!/usr/bin/env bash
# The whole system once, end to end, in a private machine directory:
# installs the missing Debian packages, builds the programs (in build-demo/),
# makes a few short tagged sample songs, plays them in the player with the
# Songtrail add-on until they are counted, starts OverhearServer and prints
# the report document that OverhearClient fetches. It also writes the report
# as a web page with overhear-page, to build-demo/overhear.html, and says
# where it is. Progress goes to standard error, the document alone to
# standard output. Everything it starts is stopped on exit; the user's own
# settings are never touched.
#
#   scripts/demo.sh            run it
#   scripts/demo.sh --help     this text
set -euo pipefail

usage() {
	sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
}
case "${1:-}" in
	"") ;;
	--help|-h) usage; exit 0 ;;
	*) echo "demo.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-demo

say() { echo "demo: $*" >&2; }
fail() { echo "demo: error: $*" >&2; exit 1; }

say "installing missing packages"
# apt-get talks on standard output; the demo keeps that for the document.
bash scripts/install-deps.sh >&2 || fail "could not install the packages the build needs"

say "building in $build"
mkdir -p "$build"
log=$build/demo-build.log
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DOVERHEAR_TESTS=OFF -DOVERHEAR_BENCH=OFF >"$log" 2>&1 \
	|| { cat "$log" >&2; fail "configuring failed"; }
cmake --build "$build" -j "$(nproc)" --target SoundPlay Songtrail OverhearServer OverhearClient ohattr overhear-page \
	>>"$log" 2>&1 \
	|| { tail -n 40 "$log" >&2; fail "building failed (whole log: $log)"; }

player=$build/host/SoundPlay
addon=$build/plugin/Songtrail
server=$build/server/OverhearServer
client=$build/client/OverhearClient
ohattr=$build/tools/ohattr
page_tool=$build/tools/page/overhear-page
page=$build/overhear.html

# A private machine directory and private settings: nothing of the user's
# is read or changed, and a player or server the user runs is not seen.
work=$(mktemp -d -t overhear-demo.XXXXXX)
export OVERHEAR_MACHINE_DIR=$work/machine
export XDG_CONFIG_HOME=$work/config
export XDG_DATA_HOME=$work/data
mkdir -m 700 "$OVERHEAR_MACHINE_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
mkdir "$work/songs"

player_pid=""
server_pid=""
cleanup() {
	local status=$?
	if [ -n "$player_pid" ] && kill -0 "$player_pid" 2>/dev/null; then
		"$player" quit >/dev/null 2>&1 || true
		for _ in $(seq 50); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.1; done
		kill "$player_pid" 2>/dev/null || true
	fi
	if [ -n "$server_pid" ]; then
		kill "$server_pid" 2>/dev/null || true
	fi
	wait 2>/dev/null || true
	if [ "$status" -ne 0 ] && [ -s "$work/player.log" ]; then
		echo "demo: the player said:" >&2
		cat "$work/player.log" >&2
	fi
	rm -rf "$work"
	exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Title, artist, album, track, seconds. One file has no attributes: it is
# logged by its file name.
songs=(
	"Morning Light|The Demo Band|First Takes|1|0.6"
	"Rain & Rivers|The Demo Band|First Takes|2|0.5"
	"<Untitled>|Ann Example|Sketches|7|0.4"
)
say "making ${#songs[@]} tagged sample songs and one without attributes in $work/songs"
make_wave() {
	python3 - "$1" "$2" <<'EOF' || fail "could not write $1"
import math, struct, sys, wave
path, seconds = sys.argv[1], float(sys.argv[2])
rate = 8000
with wave.open(path, "wb") as out:
	out.setnchannels(1)
	out.setsampwidth(2)
	out.setframerate(rate)
	out.writeframes(b"".join(struct.pack("<h", int(6000 * math.sin(2 * math.pi * 440 * i / rate)))
		for i in range(int(rate * seconds))))
EOF
}
files=()
for entry in "${songs[@]}"; do
	IFS='|' read -r title artist album track seconds <<<"$entry"
	file="$work/songs/track$track.wav"
	files+=("$file")
	make_wave "$file" "$seconds"
	"$ohattr" add "Audio:Title" "$title" "$file" >/dev/null \
		&& "$ohattr" add "Audio:Artist" "$artist" "$file" >/dev/null \
		&& "$ohattr" add "Audio:Album" "$album" "$file" >/dev/null \
		&& "$ohattr" add -t int32 "Audio:Track" "$track" "$file" >/dev/null \
		|| fail "could not set the attributes of $file (does $work support user extended attributes?)"
done
plain="$work/songs/no-attributes.wav"
make_wave "$plain" 0.3
files+=("$plain")
expected=${#files[@]}

say "starting the player with the Songtrail add-on"
"$player" --foreground --addon "$addon" "${files[@]}" >"$work/player.log" 2>&1 &
player_pid=$!

say "starting OverhearServer"
"$server" >"$work/server.log" 2>&1 &
server_pid=$!

# The player plays in real time; a song counts once half of it has played.
count_songs() { { grep -o '<song>' <<<"$1" || true; } | wc -l; }
document=""
counted=0
for _ in $(seq 150); do
	kill -0 "$player_pid" 2>/dev/null || fail "the player stopped unexpectedly"
	kill -0 "$server_pid" 2>/dev/null || fail "OverhearServer stopped unexpectedly: $(cat "$work/server.log")"
	document=$("$client")
	now=$(count_songs "$document")
	if [ "$now" != "$counted" ] || [ -z "$document" ]; then
		counted=$now
		say "waiting for $expected songs to be counted: $counted so far"
	fi
	[ "$counted" -ge "$expected" ] && break
	sleep 0.2
done
[ -n "$document" ] || fail "OverhearClient printed nothing: OverhearServer did not answer"
[ "$counted" -ge "$expected" ] || fail "only $counted of $expected songs were counted within 30 seconds"

say "running OverhearClient"
document=$("$client")
[ -n "$document" ] || fail "OverhearClient printed nothing"
if command -v xmllint >/dev/null; then
	xmllint --noout --relaxng "$root/docs/report.rng" - <<<"$document" 2>"$work/xmllint.log" \
		|| { cat "$work/xmllint.log" >&2; fail "the document does not match docs/report.rng"; }
	say "the document is valid against docs/report.rng"
fi
printf '%s\n' "$document"

"$page_tool" --input - --output "$page" <<<"$document" || fail "overhear-page could not write the page"
say "the page of these songs is at file://$page"
