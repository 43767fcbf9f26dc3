#!/usr/bin/env bash
# How the files beside this script were made: the overhear-listens that kept a
# queue file (before the journal) ran against the real player, add-on and
# server and tests/listens/fake_listenbrainz.py, and left its state directory
# as it was, with the add-on's settings (its song log) beside it.
#
#   make.sh BUILD_DIR OLD_OVERHEAR_LISTENS
#
# BUILD_DIR holds SoundPlay, Songtrail, OverhearServer and ohattr. What the
# old tool did, in order:
#   1. "Sent one", "Sent two" and "MALFORMED" played; submit --once hands
#      the first two on and sets the third aside (refused.jsonl).
#   2. "Waits one" and "Waits two" played while nothing listens on the port;
#      submit --once queues them.
#   3. The service back, failing its second request; submit --once
#      --batch-size 1 hands "Waits one" on (it stays in the queue, handed on)
#      and "Waits two" waits.
set -euo pipefail
build=$(realpath "$1")
old=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
export OVERHEAR_MACHINE_DIR=$work/machine XDG_CONFIG_HOME=$work/config
export XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
export PULSE_SERVER=unix:$work/no-sound-server
mkdir -p "$work/songs" && chmod 700 "$work"
printf 'tok-fixture\n' >"$work/token" && chmod 600 "$work/token"

"$build/server/OverhearServer" &
"$build/host/SoundPlay" --foreground --addon "$build/plugin/Songtrail" &
player=$!
sleep 2

play() {
	local paths=()
	for title in "$@"; do
		local path=$work/songs/${title// /_}.wav
		sox -n -r 8000 -c 1 "$path" trim 0 0.3
		"$build/tools/ohattr" add Audio:Title "$title" "$path"
		"$build/tools/ohattr" add Audio:Artist "Old Queue" "$path"
		"$build/tools/ohattr" add Audio:Album "Fixture" "$path"
		paths+=("$path")
	done
	"$build/host/SoundPlay" play "${paths[@]}"
	sleep $(($# + 1))
}

service() {
	rm -f "$work/port"
	python3 "$here/../fake_listenbrainz.py" --token tok-fixture --port "$1" --port-file "$work/port" \
		--record "$work/received.jsonl" --requests "$work/requests.jsonl" "${@:2}" &
	while [ ! -e "$work/port" ]; do sleep 0.1; done
}

submit() {
	"$old" submit --url "http://127.0.0.1:$port" --token-file "$work/token" --once "$@" || true
}

play "Sent one" "Sent two" "MALFORMED"
service 0
port=$(cat "$work/port")
fake=$!
submit
kill $fake && wait $fake 2>/dev/null || true

play "Waits one" "Waits two"
submit

service "$port" --fail ok,500
submit --batch-size 1

"$build/host/SoundPlay" quit
wait $player || true
cp "$work/state/overhear/listens/"{queue,state.json,refused.jsonl} "$here/"
cp "$work/config/overhear/SoundPlay/add-ons/qvx-Songtrail.settings" "$here/"
