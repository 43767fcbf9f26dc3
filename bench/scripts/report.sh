#!/usr/bin/env bash
# The one-shot report, timed as whole processes beside its peers:
#
#   OverhearClient against a running OverhearServer and the add-on's logger
#   looper (bench_report_logger) with logs of 30, 1,000, 10,000 and 100,000
#   songs; /bin/true; dbus-send --print-reply to a private dbus-daemon;
#   mpc current, mpc playlist and a raw playlistinfo (bench_mpd_playlistinfo,
#   libmpdclient, nothing formatted) against a private mpd (null output)
#   whose queue holds 100,000 tagged entries.
#
#   bench/scripts/report.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR (default build-release) must hold OverhearServer, OverhearClient,
# bench_report_logger, bench_mpd_playlistinfo and bench_interleaved. All
# commands run in interleaved rounds (default 30). REPORT_SIZES="30 100000"
# chooses the log sizes; REPORT_BEFORE=OTHER_BUILD_DIR runs that build's
# server, logger and client beside them in the same rounds (labelled
# before_<songs>), to compare two builds under the same load. Prints one line per
# command, as bench_interleaved does (median, p10, p90), then the peak
# resident size of each server:
#
#   server_hwm_kib <songs> <VmHWM of that server in KiB>
#
# Everything runs in a private temporary directory; every process started
# here is ended here, by its id.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-release}"
rounds="${2:-30}"
read -r -a sizes <<< "${REPORT_SIZES:-30 1000 10000 100000}"
before="${REPORT_BEFORE:-}"
mpd_songs=100000

source "$root/bench/scripts/common.sh"
require_built server/OverhearServer client/OverhearClient bench/bench_report_logger \
	bench/bench_mpd_playlistinfo bench/bench_interleaved
for tool in mpd mpc dbus-daemon dbus-send; do
	if ! command -v "$tool" > /dev/null; then
		echo "report.sh: $tool is missing; run bench/scripts/install-bench-deps.sh" >&2
		exit 1
	fi
done

start_work report

machine_env() {
	local dir="$work/overhear-$1"
	echo "OVERHEAR_MACHINE_DIR=$dir XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data"
}

# One server and one logger per log size and build, each pair in its own
# machine directory named by its label.
declare -A server_pid
start_pair() {
	local label="$1" songs="$2" programs="$3"
	local dir="$work/overhear-$label"
	mkdir -m 700 "$dir"
	mkdir "$dir/config" "$dir/data"
	env $(machine_env "$label") "$programs/server/OverhearServer" &
	server_pid[$label]=$!
	pids+=($!)
	env $(machine_env "$label") "$programs/bench/bench_report_logger" serve "$songs" > "$dir/logger.out" &
	pids+=($!)
	wait_until grep -qs ready "$dir/logger.out"
	wait_until bash -c "env $(machine_env "$label") '$programs/client/OverhearClient' | grep -q '</overhear>'"
}
for songs in "${sizes[@]}"; do
	start_pair "$songs" "$songs" "$build"
	if [ -n "$before" ]; then
		start_pair "before_$songs" "$songs" "$before"
	fi
done

# A private bus.
bus="unix:path=$work/bus"
dbus-daemon --session --nofork --nopidfile --address="$bus" 2> /dev/null &
pids+=($!)
wait_until test -S "$work/bus"

# A private mpd. Its database is written directly: one real (silent, tagged)
# MP3 file that it can play, then $mpd_songs tagged entries, which the queue
# takes from the database without opening their files.
mkdir -p "$work/mpd/music" "$work/mpd/playlists"
# ID3v2.4 frame: id, size (under 128), flags, UTF-8 text.
id3_frame() {
	printf '%s\x00\x00\x00' "$1"
	printf "\\x$(printf %02x $((${#2} + 1)))"
	printf '\x00\x00\x03%s' "$2"
}
{
	tags=(TIT2 Silence TPE1 Nobody TALB Quiet TRCK 1)
	size=0
	for ((i = 1; i < ${#tags[@]}; i += 2)); do
		size=$((size + 11 + ${#tags[i]}))
	done
	printf 'ID3\x04\x00\x00\x00\x00\x00'
	printf "\\x$(printf %02x "$size")"
	for ((i = 0; i < ${#tags[@]}; i += 2)); do
		id3_frame "${tags[i]}" "${tags[i + 1]}"
	done
	# Ten seconds of MPEG-1 layer III frames of silence.
	for _ in $(seq 383); do
		printf '\xff\xfb\x90\x64'
		head -c 413 /dev/zero
	done
} > "$work/mpd/music/0-silence.mp3"
awk -v songs="$mpd_songs" -v now="$(date +%s)" 'BEGIN {
	print "info_begin"; print "format: 2"; print "mpd_version: 0.23.12"; print "fs_charset: UTF-8"
	# The tags this mpd knows, in its order: a database naming others is discarded.
	n = split("Artist ArtistSort Album AlbumSort AlbumArtist AlbumArtistSort Title Track Name Genre Date OriginalDate Composer ComposerSort Performer Conductor Work Movement MovementNumber Ensemble Location Grouping Disc Label MUSICBRAINZ_ARTISTID MUSICBRAINZ_ALBUMID MUSICBRAINZ_ALBUMARTISTID MUSICBRAINZ_TRACKID MUSICBRAINZ_RELEASETRACKID MUSICBRAINZ_WORKID", tags, " ")
	for (t = 1; t <= n; t++) print "tag: " tags[t]
	print "info_end"
	printf "song_begin: 0-silence.mp3\nTime: 10.000000\nArtist: Nobody\nTitle: Silence\nAlbum: Quiet\nTrack: 1\nmtime: %d\nsong_end\n", now
	# Directories of 1,000 songs: mpd reads the songs of one directory in time
	# quadratic in their number.
	for (i = 0; i < songs; i++) {
		if (i % 1000 == 0) {
			if (i > 0) printf "end: d%03d\n", i / 1000 - 1
			printf "directory: d%03d\nmtime: %d\nbegin: d%03d\n", i / 1000, now, i / 1000
		}
		printf "song_begin: song-%06d.mp3\nTime: 180.000000\nArtist: Artist %d\nTitle: Song title %d\nAlbum: Album %d\nTrack: %d\nmtime: %d\nsong_end\n", i, i % 97, i, i % 1009, i % 20 + 1, now
	}
	if (songs > 0) printf "end: d%03d\n", (songs - 1) / 1000
}' > "$work/mpd/db"
cat > "$work/mpd/mpd.conf" << EOF
music_directory "$work/mpd/music"
playlist_directory "$work/mpd/playlists"
db_file "$work/mpd/db"
state_file "$work/mpd/state"
log_file "$work/mpd/log"
bind_to_address "$work/mpd/socket"
zeroconf_enabled "no"
max_playlist_length "200000"
max_output_buffer_size "131072"
audio_output {
	type "null"
	name "null"
}
EOF
mpd --no-daemon "$work/mpd/mpd.conf" 2> /dev/null &
pids+=($!)
wait_until test -S "$work/mpd/socket"
export MPD_HOST="$work/mpd/socket"
mpc -q clear
mpc -q add / 2>/dev/null || true # may time out on the client side while mpd goes on adding
wait_until bash -c "[ \"\$(mpc playlist | wc -l)\" -eq $((mpd_songs + 1)) ]"
mpc -q single on
mpc -q repeat on
mpc -q play 1
mpc -q pause
queued=$(mpc playlist | wc -l)
if [ "$queued" -ne $((mpd_songs + 1)) ]; then
	echo "report.sh: mpd's queue holds $queued entries, not $((mpd_songs + 1))" >&2
	exit 1
fi
if [ -z "$(mpc current)" ]; then
	echo "report.sh: mpd has no current song" >&2
	exit 1
fi

commands="$work/commands"
{
	for songs in "${sizes[@]}"; do
		printf 'overhear_%s\t%s %s\n' "$songs" "$(machine_env "$songs")" "$build/client/OverhearClient"
		if [ -n "$before" ]; then
			printf 'before_%s\t%s %s\n' "$songs" "$(machine_env "before_$songs")" "$before/client/OverhearClient"
		fi
	done
	printf 'true\t/bin/true\n'
	printf 'dbus_send\tdbus-send --bus=%s --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId\n' "$bus"
	printf 'mpc_current\tMPD_HOST=%s mpc current\n' "$MPD_HOST"
	printf 'mpc_playlist\tMPD_HOST=%s mpc playlist\n' "$MPD_HOST"
	printf 'mpd_playlistinfo\tMPD_HOST=%s %s\n' "$MPD_HOST" "$build/bench/bench_mpd_playlistinfo"
} > "$commands"

"$build/bench/bench_interleaved" "$rounds" "$commands"
for label in "${!server_pid[@]}"; do
	echo "server_hwm_kib $label $(awk '/^VmHWM/ {print $2}' "/proc/${server_pid[$label]}/status")"
done
