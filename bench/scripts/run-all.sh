#!/usr/bin/env bash
# Every comparison of the system with its peers, in one run, interleaved
# (A B A B ...), and the medians and ratios written into docs/performance.md
# between the markers "<!-- run-all:begin -->" and "<!-- run-all:end -->":
#
#   bash bench/scripts/run-all.sh [ROUNDS]
#
# ROUNDS (default 7) rounds of the round-trip programs, and 5 × ROUNDS
# rounds of the one-shot report. It installs the bench-only Debian packages
# (bench/scripts/install-bench-deps.sh), builds a Release tree in
# build-release, and needs nothing else running. Set NO_DOC=1 to print the
# section without touching docs/performance.md.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
rounds="${1:-7}"
build="$root/build-release"
doc="$root/docs/performance.md"

bash "$root/bench/scripts/install-bench-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVERHEAR_TESTS=OFF > /dev/null
ninja -C "$build" OverhearServer OverhearClient SoundPlay Songtrail bench_transport bench_dbus \
	bench_songtrail bench_report_logger bench_mpd_playlistinfo bench_interleaved > /dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/overhear-run-all-XXXXXX")"
trap 'rm -rf "$work"' EXIT

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"

# Round trips: the programs alternate, each run measuring its own
# benchmarks once; the medians are taken over the runs. The transport and its
# ping-pongs run once over all processors and once pinned, both processes, to
# the last one.
pinned_cpu=$(($(nproc) - 1))
for ((round = 0; round < rounds; round++)); do
	"$build/bench/bench_transport" --benchmark_format=csv --benchmark_min_time=0.5 2> /dev/null \
		| grep '^"BM_' >> "$work/roundtrip.csv"
	taskset -c "$pinned_cpu" "$build/bench/bench_transport" --benchmark_format=csv \
		--benchmark_min_time=0.5 2> /dev/null | grep '^"BM_' >> "$work/pinned.csv"
	"$build/bench/bench_dbus" --benchmark_format=csv --benchmark_min_time=0.5 2> /dev/null \
		| grep '^"BM_' >> "$work/roundtrip.csv"
done

bash "$root/bench/scripts/report.sh" "$build" $((rounds * 5)) > "$work/report.txt"
bash "$root/bench/scripts/growth.sh" "$build" "$rounds" > "$work/growth.txt"
bash "$root/bench/scripts/idle.sh" "$build" 1000000 20 > "$work/idle.txt"

"$build/bench/bench_report_logger" memory 1000 > "$work/memory-1000.txt"
"$build/bench/bench_report_logger" memory 100000 > "$work/memory-100000.txt"
"$build/bench/bench_songtrail" --benchmark_filter=BM_LogIntoFullLog --benchmark_format=csv \
	--benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2> /dev/null \
	| grep '_median"' > "$work/log.csv"

load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

# One column of one benchmark across the runs, in µs (the real time is in
# ns, column 3; processor time per round trip in µs, column 12), as
# "median" or, with a fourth argument, "median (p10–p90)".
column_stats() {
	grep "^\"$2/" "$work/$1" | cut -d, -f"$3" | sort -g | awk -v scale="$4" -v spread="${5:-}" '
		{ v[NR] = $1 / scale }
		function rank(p) { r = int(p * NR + 0.999999); return v[r > 0 ? r : 1] }
		END { if (NR == 0) { print "nan"; exit }
			m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
			if (spread != "") printf "%.1f (%.1f–%.1f)", m, rank(0.1), rank(0.9); else printf "%.1f", m }'
}
# Median real time in µs of one benchmark across the runs.
roundtrip() { column_stats roundtrip.csv "$1" 3 1000; }
roundtrip_spread() { column_stats "${2:-roundtrip.csv}" "$1" 3 1000 spread; }
pinned() { column_stats pinned.csv "$1" 3 1000; }
cpu_per_trip() { column_stats "${2:-roundtrip.csv}" "$1" 12 1; }
# Median wall time in ms of one command of the report run.
report_ms() { awk -v l="$1" '$1 == l { printf "%.1f", $2 / 1000 }' "$work/report.txt"; }
# The same with its p10–p90.
report_spread() {
	awk -v l="$1" '$1 == l { printf "%.1f ms (%.1f–%.1f)", $2 / 1000, $3 / 1000, $4 / 1000 }' "$work/report.txt"
}
report_bytes() { awk -v l="$1" '$1 == l { print $5 }' "$work/report.txt"; }
report_failed() { awk '$6 > 0 { print $1 }' "$work/report.txt" | grep -v server_hwm || true; }
hwm_kib() { awk -v n="$1" '$1 == "server_hwm_kib" && $2 == n { print $3 }' "$work/report.txt"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g) ? "met" : "**not met**" }'; }
log_ns() { grep "BM_LogIntoFullLog/$1_median" "$work/log.csv" | cut -d, -f4 | awk '{ printf "%.0f", $1 }'; }
memory() { awk -v k="$2" '$1 == k { print $2 }' "$work/memory-$1.txt"; }

transport=$(roundtrip BM_TransportRoundTrip)
raw=$(roundtrip BM_RawSocketPingPong)
polled=$(roundtrip BM_PolledSocketPingPong)
p2p=$(roundtrip BM_SdBusPeerToPeer)
daemon=$(roundtrip BM_SdBusThroughDaemon)
r_raw=$(ratio "$transport" "$raw")
spun=$(roundtrip BM_SpunSocketPingPong)
r_spun=$(ratio "$transport" "$spun")
pinned_transport=$(pinned BM_TransportRoundTrip)
pinned_spun=$(pinned BM_SpunSocketPingPong)
r_spun_pinned=$(ratio "$pinned_transport" "$pinned_spun")

t30=$(report_ms overhear_30)
t1k=$(report_ms overhear_1000)
t10k=$(report_ms overhear_10000)
t100k=$(report_ms overhear_100000)
t_true=$(report_ms true)
t_dbus=$(report_ms dbus_send)
t_current=$(report_ms mpc_current)
t_playlist=$(report_ms mpc_playlist)
t_raw_mpd=$(report_ms mpd_playlistinfo)
r_raw_mpd=$(ratio "$t100k" "$t_raw_mpd")
r_current=$(ratio "$t30" "$t_current")
r_playlist=$(ratio "$t100k" "$t_playlist")
r_linear=$(ratio "$t100k" "$t1k")
r_marginal=$(awk -v a="$t100k" -v b="$t10k" -v c="$t30" 'BEGIN { printf "%.1f", (a - c) / (b - c) }')
doc_bytes=$(report_bytes overhear_100000)
hwm_100k=$(hwm_kib 100000)
hwm_30=$(hwm_kib 30)
per_doc_byte=$(awk -v h="$hwm_100k" -v d="$doc_bytes" 'BEGIN { printf "%.1f", h * 1024 / d }')
per_doc_byte_growth=$(awk -v h="$hwm_100k" -v s="$hwm_30" -v d="$doc_bytes" 'BEGIN { printf "%.1f", (h - s) * 1024 / d }')
loaded=$(memory 100000 loaded_bytes_per_song)
logged=$(memory 100000 logged_bytes_per_song)
loaded_1k=$(memory 1000 loaded_bytes_per_song)
log30=$(log_ns 30)
log100k=$(log_ns 100000)
failed=$(report_failed)
growth_rows=$(awk '$1 == "growth" {
	printf "| %d | %s ms (%s–%s) | %d | %d of %d | %d KiB (%.1f B) | %d KiB | %d KiB | %d KiB |\n",
		$2, $3, $4, $5, $6, $7, rounds, $8, $8 * 1024 / $6, $9, $10, $11 }' rounds="$rounds" "$work/growth.txt")
growth_ms() { awk -v n="$1" '$1 == "growth" && $2 == n { print $3 }' "$work/growth.txt"; }
growth_whole() { awk -v n="$1" '$1 == "growth" && $2 == n { print ($7 == r) ? "met" : "**not met**" }' r="$rounds" "$work/growth.txt"; }
read -r _ idle_songs idle_cpu idle_faults idle_rss idle_rewritten < "$work/idle.txt"
t1m=$(growth_ms 1000000)

section="$work/section.md"
cat > "$section" << EOF
<!-- run-all:begin -->
## The system beside its peers (bench/scripts/run-all.sh)

Written by \`bash bench/scripts/run-all.sh $rounds\` on $(date -u '+%Y-%m-%d %H:%M UTC'): $(nproc) cores,
$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), Release build (g++). Load average
before: $load_before; after: $load_after (the machine was shared with other builds and tests). Medians of
interleaved runs.

### Cross-process synchronous round trip of a small message

$rounds runs of each program, alternating (\`build-release/bench/bench_transport\`, the same pinned with
\`taskset -c $pinned_cpu\`, \`build-release/bench/bench_dbus\`), each run 0.5 s per benchmark; wall time per
round trip, median (p10–p90) of the runs, and the processor time of both processes per round trip:

| what | time | × raw socket | processor | pinned to one CPU | processor |
|---|---:|---:|---:|---:|---:|
| \`SendMessage(&request, &reply)\` to a looper in another process (BM_TransportRoundTrip) | $(roundtrip_spread BM_TransportRoundTrip) µs | $r_raw | $(cpu_per_trip BM_TransportRoundTrip) µs | $(roundtrip_spread BM_TransportRoundTrip pinned.csv) µs | $(cpu_per_trip BM_TransportRoundTrip pinned.csv) µs |
| raw Unix stream socket ping-pong of the same 162 bytes (BM_RawSocketPingPong) | $(roundtrip_spread BM_RawSocketPingPong) µs | 1.00 | $(cpu_per_trip BM_RawSocketPingPong) µs | $(roundtrip_spread BM_RawSocketPingPong pinned.csv) µs | $(cpu_per_trip BM_RawSocketPingPong pinned.csv) µs |
| the same ping-pong, each side waiting in \`poll\` on the socket and an eventfd (BM_PolledSocketPingPong) | $(roundtrip_spread BM_PolledSocketPingPong) µs | $(ratio "$polled" "$raw") | $(cpu_per_trip BM_PolledSocketPingPong) µs | $(roundtrip_spread BM_PolledSocketPingPong pinned.csv) µs | $(cpu_per_trip BM_PolledSocketPingPong pinned.csv) µs |
| the same, the asking side waiting as the transport's reply port does: asking for up to 30 µs without sleeping, then \`poll\` (BM_SpunSocketPingPong) | $(roundtrip_spread BM_SpunSocketPingPong) µs | $(ratio "$spun" "$raw") | $(cpu_per_trip BM_SpunSocketPingPong) µs | $(roundtrip_spread BM_SpunSocketPingPong pinned.csv) µs | $(cpu_per_trip BM_SpunSocketPingPong pinned.csv) µs |
| sd-bus method call, peer to peer (BM_SdBusPeerToPeer) | $(roundtrip_spread BM_SdBusPeerToPeer) µs | $(ratio "$p2p" "$raw") | | | |
| sd-bus method call through a private dbus-daemon (BM_SdBusThroughDaemon) | $(roundtrip_spread BM_SdBusThroughDaemon) µs | $(ratio "$daemon" "$raw") | | | |

### One-shot report, whole processes

\`bash bench/scripts/report.sh build-release $((rounds * 5))\`: $((rounds * 5)) interleaved rounds, each
running every command once; wall time from start to exit, standard output read through a pipe.

| command | median (p10–p90) | bytes printed |
|---|---:|---:|
| OverhearClient, 30 songs | $(report_spread overhear_30) | $(report_bytes overhear_30) |
| OverhearClient, 1,000 songs | $(report_spread overhear_1000) | $(report_bytes overhear_1000) |
| OverhearClient, 10,000 songs | $(report_spread overhear_10000) | $(report_bytes overhear_10000) |
| OverhearClient, 100,000 songs | $(report_spread overhear_100000) | $doc_bytes |
| \`/bin/true\` | $(report_spread true) | 0 |
| \`dbus-send --print-reply\` (GetId) to a private bus | $(report_spread dbus_send) | $(report_bytes dbus_send) |
| \`mpc current\`, private mpd, null output | $(report_spread mpc_current) | $(report_bytes mpc_current) |
| \`mpc playlist\`, a queue of 100,001 tagged entries | $(report_spread mpc_playlist) | $(report_bytes mpc_playlist) |
| raw \`playlistinfo\` of the same queue through libmpdclient, nothing formatted (bench_mpd_playlistinfo) | $(report_spread mpd_playlistinfo) | $(report_bytes mpd_playlistinfo) |

Failed runs: ${failed:-none}.

### Memory and growth

| what | figure |
|---|---:|
| add-on, heap per song, 100,000 songs loaded through LoadSettings (\`bench_report_logger memory 100000\`) | $loaded B |
| the same after logging 100,000 more into the full log (front insertion, back trimming) | $logged B |
| add-on, heap per song, 1,000 songs loaded | $loaded_1k B |
| logging one song into a full log of 30 / of 100,000 (\`bench_songtrail --benchmark_filter=BM_LogIntoFullLog\`) | $log30 ns / $log100k ns |
| server peak resident size (VmHWM) after the 100,000-song reports | $hwm_100k KiB |
| server peak resident size after the 30-song reports | $hwm_30 KiB |
| server peak resident bytes per document byte, 100,000 songs (growth over 30 songs) | $per_doc_byte ($per_doc_byte_growth) |

### Against the goals

| goal | figure | |
|---|---:|---|
| round trip ≤ 1.3 × raw socket ping-pong | $r_raw × | $(verdict "$r_raw" 1.3) |
| round trip ≤ 1.3 × the ping-pong that waits the same way | $r_spun × | $(verdict "$r_spun" 1.3) |
| the same, both pinned to one CPU | $r_spun_pinned × | $(verdict "$r_spun_pinned" 1.3) |
| (round trip against the polled ping-pong, the floor of a wait that can also be woken locally) | $(ratio "$transport" "$polled") × | |
| report of 30 songs ≤ 1.2 × \`mpc current\` | $r_current × | $(verdict "$r_current" 1.2) |
| report of 100,000 songs ≤ 0.5 × \`mpc playlist\` of 100,000 | $r_playlist × | $(verdict "$r_playlist" 0.5) |
| report of 100,000 songs ≤ 0.75 × the raw \`playlistinfo\` of 100,000 | $r_raw_mpd × | $(verdict "$r_raw_mpd" 0.75) |
| report of 100,000 songs ≤ 100 ms | $t100k ms | $(verdict "$t100k" 100) |
| report of 100,000 songs inside the client's 4 s | $t100k ms | $(verdict "$t100k" 4000) |
| 100,000 songs ≤ 110 × the cost of 1,000 | $r_linear × | $(verdict "$r_linear" 110) |
| add-on ≤ 300 bytes per logged song | $logged B | $(verdict "$logged" 300) |

Cost beyond the fixed start-up, 100,000 songs against 10,000: $r_marginal × (10 would be linear).

### Growth with the log

\`bash bench/scripts/growth.sh build-release $rounds\`: one log size at a time, $rounds reports each, one after
another; median wall time with p10–p90, the document's size, how many reports held every song, and the
peak resident size (VmHWM, reset once the log is loaded) of each process during the reports (the
server's also per document byte), the server's resident size 4 s after them (it hands memory back once idle 3 s), and the logger's peak over
its size before the first report:

| songs | time | document bytes | whole | server peak | server after | logger extra | client peak |
|---:|---:|---:|---:|---:|---:|---:|---:|
$growth_rows

A million songs reported whole in every run: $(growth_whole 1000000) (median $t1m ms; the client waits 4 s).

### Idle cost of a large log

\`bash bench/scripts/idle.sh build-release 1000000 20\`: the real player with the add-on and a stored log of
$idle_songs songs, playing nothing, over 20 s once loaded: $idle_cpu % of one processor, $idle_faults minor page
faults, resident $idle_rss KiB; settings file rewritten: $idle_rewritten. Goal below 1 %: $(verdict "$idle_cpu" 0.99).
<!-- run-all:end -->
EOF

if [ -n "${NO_DOC:-}" ]; then
	cat "$section"
	exit 0
fi
if grep -q '<!-- run-all:begin -->' "$doc"; then
	awk -v section="$section" '
		/<!-- run-all:begin -->/ { while ((getline line < section) > 0) print line; skip = 1; next }
		/<!-- run-all:end -->/ { skip = 0; next }
		!skip { print }' "$doc" > "$work/doc.md"
	cp "$work/doc.md" "$doc"
else
	{ echo; cat "$section"; } >> "$doc"
fi
echo "run-all.sh: figures written into $doc"
