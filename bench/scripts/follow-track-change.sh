#!/usr/bin/env bash
# The follower's cost per track change, beside MPD's own scrobbler: a
# private MPD (null output, a socket in the working directory) plays a
# queue of tagged songs, `mpc next` changes the track CHANGES times a
# round, and overhear-follow --mpd (with the real Songtrail add-on) and
# mpdscribble (logging to a file, no network) follow it at once. Over each
# round it reads, for each of the two, the CPU time of all its threads
# (/proc/PID/task/*/schedstat), its wake-ups (voluntary context switches
# over its threads: each is a sleep that ended; the followers share one
# CPU, so the switches of one preempting the other are left out) and its
# system calls (perf stat counting the raw_syscalls:sys_enter tracepoint
# over all its threads).
#
#   bash bench/scripts/follow-track-change.sh [BUILD_DIR] [CHANGES] [ROUNDS] [skip|listen]
#
# BUILD_DIR defaults to build-ci, CHANGES to 40, ROUNDS to 5. "skip"
# changes the track every 0.2 s, so no song counts; "listen" lets each
# 30 s song play 16 s, past both followers' marks (half the song), so each
# change also hands a song to the add-on and to mpdscribble's log (CHANGES
# is then best kept small: 16 s each). The followers run on CPU 11, MPD
# and mpc on CPU 12. Prints one line per round and follower, then the
# medians (p10-p90) per change. Set BEFORE=OTHER_BUILD_DIR to run that
# build's follower as well, in the same rounds ("before"), with its own
# machine and settings directories; BREAKDOWN=1 to add, after the rounds,
# one round under strace -c -f for each follower (its system calls by name).
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-ci}"
changes="${2:-40}"
rounds="${3:-5}"
mode="${4:-skip}"
case "$mode" in
	skip) pause=0.2 length=60 ;;
	listen) pause=16 length=30 ;;
	*) echo "follow-track-change: the mode is skip or listen, not '$mode'" >&2; exit 2 ;;
esac
follower_cpu=11
mpd_cpu=12

source "$root/bench/scripts/common.sh"
require_built follow/overhear-follow plugin/Songtrail
for tool in mpd mpc mpdscribble perf sox metaflac dbus-daemon; do
	command -v "$tool" > /dev/null || {
		echo "follow-track-change: $tool is missing (bench/scripts/install-bench-deps.sh)" >&2
		exit 1
	}
done
start_work follow-track-change
chmod 700 "$work"

mkdir -m 700 "$work/data" "$work/music"
export XDG_DATA_HOME="$work/data"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
socket="$work/mpd.sock"

# The follower follows the MPRIS players too: a bus with none on it.
dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile 2> /dev/null &
pids+=($!)
wait_until test -S "$work/bus"

for song in 1 2 3 4; do
	sox -n -r 44100 -c 2 "$work/music/$song.flac" synth "$length" sine $((200 * song))
	metaflac --set-tag=ARTIST="Bench Artist" --set-tag=ALBUM="Bench Album" \
		--set-tag=TITLE="Song $song" --set-tag=TRACKNUMBER="$song" "$work/music/$song.flac"
done
cat > "$work/mpd.conf" << EOF
music_directory "$work/music"
db_file "$work/mpd.db"
state_file "$work/mpd.state"
log_file "$work/mpd.log"
bind_to_address "$socket"
zeroconf_enabled "no"
audio_output {
	type "null"
	name "null"
}
EOF
taskset -c "$mpd_cpu" mpd --no-daemon "$work/mpd.conf" 2> /dev/null &
pids+=($!)
wait_until test -S "$socket"
mpc_() { taskset -c "$mpd_cpu" mpc --host="$socket" -q "$@"; }
mpc_ update --wait
mpc_ add /
mpc_ repeat on
mpc_ play

# mpdscribble's scrobbler is a file: it reaches no network.
cat > "$work/mpdscribble.conf" << EOF
log = $work/mpdscribble.log
verbose = 1
host = $socket

[log]
file = $work/scrobbles.log
EOF
taskset -c "$follower_cpu" mpdscribble --no-daemon --conf "$work/mpdscribble.conf" &
scribble=$!
pids+=($scribble)
declare -A pid_of=([scribble]=$scribble)
names=(follow scribble)
# A follower of a build, with machine and settings directories of its own.
start_follower() {
	local name=$1 tree=$2
	mkdir -m 700 "$work/$name" "$work/$name/machine" "$work/$name/config"
	OVERHEAR_MACHINE_DIR="$work/$name/machine" XDG_CONFIG_HOME="$work/$name/config" \
		taskset -c "$follower_cpu" "$tree/follow/overhear-follow" --addon "$tree/plugin/Songtrail" \
		--mpd="$socket" 2> "$work/$name.log" &
	pid_of[$name]=$!
	pids+=($!)
	wait_until grep -q "following MPD" "$work/$name.log"
}
start_follower follow "$build"
if [ -n "${BEFORE:-}" ]; then
	start_follower before "$BEFORE"
	names=(before follow scribble)
fi
# Both connected and settled: the first song's answers read, the start's
# saves and lookups over.
sleep 3

cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ n += $1 } END { printf "%d", n }'; }
switches() {
	cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'
}
# Each thread's "tid:name run_ns switches".
threads() {
	local task
	for task in /proc/"$1"/task/*; do
		printf '%s:%s %s %s\n' "${task##*/}" "$(tr ' ' '_' < "$task/comm")" \
			"$(cut -d' ' -f1 "$task/schedstat")" \
			"$(awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }' "$task/status")"
	done | sort
}
drive() {
	local _
	for _ in $(seq "$changes"); do
		mpc_ next
		sleep "$pause"
	done
	# The last change's answers read; listening, the last song handed over
	# and saved (an older follower saved 2, 4 and 6 s after it).
	if [ "$mode" = listen ]; then sleep 7; else sleep 1; fi
}

: > "$work/rounds"
declare -A perf_of cpu_of switches_of
for ((round = 1; round <= rounds; round++)); do
	for name in "${names[@]}"; do
		pid=${pid_of[$name]}
		perf stat -x, -e raw_syscalls:sys_enter -p "$pid" -o "$work/perf-$name" &
		perf_of[$name]=$!
		cpu_of[$name]=$(cpu_ns "$pid")
		switches_of[$name]=$(switches "$pid")
		threads "$pid" > "$work/threads-$name"
	done
	sleep 0.5
	drive
	for name in "${names[@]}"; do
		pid=${pid_of[$name]}
		cpu_after=$(cpu_ns "$pid")
		switches_after=$(switches "$pid")
		kill -INT "${perf_of[$name]}"
		wait "${perf_of[$name]}" || true
		syscalls=$(awk -F, '/raw_syscalls:sys_enter/ { print $1 }' "$work/perf-$name")
		threads "$pid" | join "$work/threads-$name" - \
			| awk -v name="$name" '{ sub(/^[0-9]+:/, "", $1); print name, $1, $4 - $2, $5 - $3 }' \
			>> "$work/by-thread"
		awk -v name="$name" -v round="$round" -v n="$changes" -v cpu=$((cpu_after - cpu_of[$name])) \
			-v wake=$((switches_after - switches_of[$name])) -v calls="$syscalls" 'BEGIN {
			printf "round %d %s cpu_ms_per_change %.3f syscalls_per_change %.1f wakeups_per_change %.2f\n",
				round, name, cpu / 1e6 / n, calls / n, wake / n }' | tee -a "$work/rounds"
	done
done

# Median (p10-p90) of one figure of one follower over the rounds.
stats() {
	awk -v name="$1" -v key="$2" '$3 == name { for (i = 4; i < NF; i += 2) if ($i == key) print $(i + 1) }' \
		"$work/rounds" | sort -g | awk '{ v[NR] = $1 }
		function rank(p) { r = int(p * NR + 0.999999); return v[r > 0 ? r : 1] }
		END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
			printf "%s (%s-%s)", m, rank(0.1), rank(0.9) }'
}
echo "mode $mode changes_per_round $changes rounds $rounds"
for name in "${names[@]}"; do
	for key in cpu_ms_per_change syscalls_per_change wakeups_per_change; do
		echo "$name $key $(stats "$name" "$key")"
	done
done
# Each thread's share, over all rounds (a thread made during a round is
# not in it).
awk -v n=$((changes * rounds)) '{ cpu[$1 " " $2] += $3; wake[$1 " " $2] += $4 }
	END { for (k in cpu) printf "thread %s cpu_ms_per_change %.3f wakeups_per_change %.2f\n",
		k, cpu[k] / 1e6 / n, wake[k] / n }' "$work/by-thread" | sort
logged=0
[ -f "$work/scrobbles.log" ] && logged=$(grep -c . "$work/scrobbles.log")
echo "lines_in_mpdscribble_log $logged"

if [ -n "${BREAKDOWN:-}" ]; then
	for name in "${names[@]}"; do
		pid=${pid_of[$name]}
		taskset -c "$follower_cpu" strace -c -f -q -p "$pid" -o "$work/strace-$name" &
		tracer=$!
		sleep 0.5
		drive
		kill -INT "$tracer"
		wait "$tracer" || true
		echo "--- $name: system calls over $changes changes"
		cat "$work/strace-$name"
	done
fi
