#!/usr/bin/env bash
# The follower's idle cost: mpv (with the mpv-mpris plug-in, no sound
# device) loops a song on a private session bus, playing or paused, or no
# player runs at all; the follower follows with the real Songtrail add-on,
# and after a settling time its CPU time (utime + stime from /proc/PID/stat)
# and its context switches (voluntary and not, summed over its threads from
# /proc/PID/task/*/status: each is one wake-up) are read over a window.
#
#   bash bench/scripts/follow-idle.sh [BUILD_DIR] [SECONDS] [playing|paused|none]
#
# BUILD_DIR defaults to build-ci, SECONDS to 60, the player to playing.
# Prints the figures per minute, one "name value" a line, the wake-ups of
# the follower's own threads apart from the add-on's (its looper
# "Songtrail" and its publication check "Songtrail pub"), and a line per
# thread.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-ci}"
seconds="${2:-60}"
player="${3:-playing}"
case "$player" in
	playing | paused | none) ;;
	*) echo "follow-idle: the player is playing, paused or none, not '$player'" >&2; exit 2 ;;
esac
mpris=""
for candidate in /usr/lib/mpv-mpris/mpris.so /etc/mpv/scripts/mpris.so; do
	[ -e "$candidate" ] && mpris="$candidate" && break
done
[ -n "$mpris" ] || { echo "follow-idle: mpv-mpris is not installed" >&2; exit 1; }

source "$root/bench/scripts/common.sh"
start_work follow-idle
chmod 700 "$work"

mkdir -m 700 "$work/machine" "$work/config" "$work/data"
export OVERHEAR_MACHINE_DIR="$work/machine" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"

dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile 2> /dev/null &
pids+=($!)
wait_until test -S "$work/bus"

sox -n -r 44100 -c 2 "$work/song.flac" synth 30 sine 440
metaflac --set-tag=ARTIST=Bench --set-tag=TITLE=Loop "$work/song.flac"

"$build/follow/overhear-follow" --addon "$build/plugin/Songtrail" 2> "$work/follow.log" &
follower=$!
pids+=($follower)
if [ "$player" != none ]; then
	pause=""
	[ "$player" = paused ] && pause="--pause"
	mpv --no-config --ao=null --no-video --no-terminal --loop-file=inf --script="$mpris" $pause \
		"$work/song.flac" &
	pids+=($!)
fi

# Settling: the follower has found mpv, and a song that counts has been
# handed to the add-on and saved (the saves after it end 6 s later).
sleep 25

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$follower/stat"; }
cpu_ns() { cat /proc/"$follower"/task/*/schedstat | awk '{ n += $1 } END { printf "%d", n }'; }
switches() {
	cat /proc/"$follower"/task/*/status \
		| awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n }'
}
per_thread() {
	for task in /proc/"$follower"/task/*; do
		printf '%s:%s %s\n' "${task##*/}" "$(tr ' ' '_' < "$task/comm")" \
			"$(awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n }' "$task/status")"
	done | sort
}

ticks_before=$(cpu_ticks)
ns_before=$(cpu_ns)
switches_before=$(switches)
per_thread > "$work/threads-before"
sleep "$seconds"
ticks_after=$(cpu_ticks)
ns_after=$(cpu_ns)
switches_after=$(switches)
per_thread > "$work/threads-after"

hz=$(getconf CLK_TCK)
awk -v n=$((ns_after - ns_before)) -v t=$((ticks_after - ticks_before)) -v hz="$hz" \
	-v s="$seconds" 'BEGIN { printf "cpu_ms_per_minute %.2f\n", n / 1e6 * 60 / s
		printf "cpu_percent_of_one_cpu %.5f\n", n / 1e9 / s * 100
		printf "cpu_clock_ticks_in_window %d (of %d per second)\n", t, hz }'
awk -v w=$((switches_after - switches_before)) -v s="$seconds" \
	'BEGIN { printf "wakeups_per_minute %.1f\n", w * 60 / s }'
join "$work/threads-before" "$work/threads-after" \
	| awk -v s="$seconds" '{ printf "thread %s %.1f\n", $1, ($3 - $2) * 60 / s }' > "$work/threads"
awk '$2 !~ /:Songtrail/ { n += $3 } END { printf "wakeups_per_minute_follower_own_threads %.1f\n", n }' \
	"$work/threads"
cat "$work/threads"
