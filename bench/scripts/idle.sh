#!/usr/bin/env bash
# The player's processor time while idle with a large stored log: the real
# SoundPlay with the real Songtrail add-on, given a stored settings file of
# SONGS songs (bench_report_logger settings), playing nothing. The player
# takes the add-on's settings back every 2 s when they changed.
#
#   bench/scripts/idle.sh [BUILD_DIR] [SONGS] [SECONDS]
#
# Defaults: build-release, 1,000,000 songs, 20 s. Prints one line:
#
#   idle SONGS CPU_PERCENT_OF_ONE_CPU MINOR_FAULTS RSS_KIB FILE_REWRITTEN
#
# measured over SECONDS once the player has loaded the log (its processor
# time stops growing). Every process started here is ended here, by its id.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-release}"
songs="${2:-1000000}"
seconds="${3:-20}"

source "$root/bench/scripts/common.sh"
require_built host/SoundPlay plugin/Songtrail bench/bench_report_logger
start_work idle

chmod 700 "$work"
store="$work/config/overhear/SoundPlay/add-ons"
mkdir -p -m 700 "$store" "$work/data"
export OVERHEAR_MACHINE_DIR="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
file="$store/qvx-Songtrail.settings"
"$build/bench/bench_report_logger" settings "$songs" > "$file"
written=$(stat -c %y "$file")

"$build/host/SoundPlay" --foreground --addon "$build/plugin/Songtrail" > "$work/player.out" 2>&1 &
player=$!
pids+=("$player")

ticks() { awk '{ print $14 + $15 }' "/proc/$player/stat"; }
faults() { awk '{ print $10 }' "/proc/$player/stat"; }
# Loaded, and its first save after loading done, once three seconds in a
# row pass with less than 2 % of a processor used.
hz=$(getconf CLK_TCK)
previous=$(ticks)
quiet=0
for _ in $(seq 180); do
	sleep 1
	now=$(ticks)
	if [ $((now - previous)) -lt $((hz / 50 + 1)) ]; then
		quiet=$((quiet + 1))
		[ "$quiet" -ge 3 ] && break
	else
		quiet=0
	fi
	previous=$now
done

t0=$(ticks)
f0=$(faults)
sleep "$seconds"
t1=$(ticks)
f1=$(faults)
rss=$(awk '$1 == "VmRSS:" { print $2 }' "/proc/$player/status")
rewritten=no
[ "$(stat -c %y "$file")" != "$written" ] && rewritten=yes
echo "idle $songs $(awk -v t=$((t1 - t0)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", t * 100 / hz / s }')" \
	"$((f1 - f0)) $rss $rewritten"
