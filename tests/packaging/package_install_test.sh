#!/usr/bin/env bash
# Makes the Debian package with scripts/package.sh, checks it with lintian,
# unpacks it with dpkg-deb -x into a temporary root and runs the programs
# from there end to end, with nothing from the build tree on any path: the
# player finds the add-on beside itself, plays a tagged song, the server
# answers and the client prints a document that shows the song.
#
#   package_install_test.sh SOURCE_DIR BUILD_DIR VERSION
set -uo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
version=$3
failures=0
fail() {
	echo "FAIL: $*" >&2
	failures=$((failures + 1))
}

work=$(mktemp -d)
root=$work/root
server_pid=""
player_pid=""
cleanup() {
	# Only the processes this test started, by their id.
	if [ -n "$player_pid" ]; then
		run "$root/usr/bin/SoundPlay" quit >/dev/null 2>&1
		wait_for 10 '! kill -0 "$player_pid" 2>/dev/null' || kill "$player_pid" 2>/dev/null
	fi
	[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
	rm -rf "$work"
}
trap cleanup EXIT

# Waits up to SECONDS for the shell condition to hold.
wait_for() {
	local seconds=$1 condition=$2
	local deadline=$((SECONDS + seconds))
	until eval "$condition"; do
		[ "$SECONDS" -lt "$deadline" ] || return 1
		sleep 0.1
	done
}

# --- the package ----------------------------------------------------------
deb=$(bash "$source_dir/scripts/package.sh" "$build_dir" "$work/out" 2>"$work/package.log")
if [ $? -ne 0 ] || [ ! -f "$deb" ]; then
	cat "$work/package.log" >&2
	echo "FAIL: scripts/package.sh made no package" >&2
	exit 1
fi
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libsndfile1 libtag1v5 libstdc++6; do
	grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done
grep -q ohkits <<<"$depends" && fail "Depends names the private library: $depends"
grep -qw mpv-mpris <<<"$(dpkg-deb -f "$deb" Suggests)" || fail "Suggests lacks mpv-mpris"
description=$(dpkg-deb -f "$deb" Description)
for program in SoundPlay OverhearServer OverhearClient overhear-follow overhear-page overhear-listens; do
	grep -qw -- "$program" <<<"$description" || fail "the description does not name $program"
done

# Errors fail; warnings are each explained in docs/packaging.md, so an
# unexplained one fails too.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
if grep -q '^E:' "$work/lintian.log"; then
	fail "lintian errors:"
	grep '^E:' "$work/lintian.log" >&2
fi
while read -r tag; do
	grep -q -- "$tag" "$source_dir/docs/packaging.md" || fail "lintian warning $tag is not explained in docs/packaging.md"
done < <(sed -n 's/^W: [^ ]* \([a-z0-9-]*\).*/\1/p' "$work/lintian.log" | sort -u)

# --- where Debian puts things ----------------------------------------------
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x" >&2; exit 1; }
for file in usr/bin/SoundPlay usr/bin/OverhearServer usr/bin/OverhearClient usr/bin/ohtag \
	usr/bin/ohattr usr/bin/ohres usr/bin/overhear-register \
	usr/lib/overhear/libohkits.so usr/lib/overhear/add-ons/Songtrail \
	usr/lib/systemd/user/overhear-server.service \
	usr/share/man/man1/SoundPlay.1.gz usr/share/man/man7/Songtrail.7.gz \
	usr/share/bash-completion/completions/SoundPlay usr/share/overhear/report.rng \
	usr/share/doc/overhear/copyright usr/share/doc/overhear/changelog.gz; do
	[ -e "$root/$file" ] || fail "the package has no /$file"
done
for source in "$source_dir"/man/*.scd; do
	page=$(basename "$source" .scd)
	[ -e "$root/usr/share/man/man${page##*.}/$page.gz" ] || fail "the package has no man page $page"
done
grep -qx "ExecStart=/usr/bin/OverhearServer" "$root/usr/lib/systemd/user/overhear-server.service" \
	|| fail "the unit does not start /usr/bin/OverhearServer"
grep -q "^License: Expat" "$root/usr/share/doc/overhear/copyright" || fail "copyright names no licence"

# Every installed path the documentation names is in the package: the
# documents the README names (docs/NAME.md, beside it), the files of the man
# pages (without roff's "\&" marks), and the units' Documentation= files.
doc=usr/share/doc/overhear
while read -r document; do
	[ -e "$root/$doc/$document" ] || fail "the README names $document; the package has no /$doc/$document"
done < <(grep -o 'docs/[a-z-]*\.\(md\|png\)' "$root/$doc/README.md" | sort -u)
while read -r named; do
	[ -e "$root$named" ] || fail "a man page names $named; the package has none"
done < <(zcat "$root"/usr/share/man/man*/*.gz | sed 's/\\&//g' | grep -o '/usr/share/\(overhear\|doc/overhear\)/[A-Za-z0-9._/-]*[A-Za-z0-9]' | sort -u)
while read -r named; do
	[ -e "$root$named" ] || fail "a unit's Documentation= names $named; the package has none"
done < <(sed -n 's|^Documentation=.*file://\([^ ]*\).*|\1|p' "$root"/usr/lib/systemd/user/*.service | sort -u)

# Each program on the PATH that takes arguments completes in each shell
# (the server and the client take none).
for program in "$root"/usr/bin/*; do
	name=$(basename "$program")
	case $name in OverhearServer | OverhearClient) continue ;; esac
	for completion in usr/share/bash-completion/completions/$name usr/share/zsh/vendor-completions/_$name \
		usr/share/fish/vendor_completions.d/$name.fish; do
		[ -e "$root/$completion" ] || fail "the package has no /$completion"
	done
done

# The units as packaged: systemd accepts them with their paths pointing into
# the unpacked root, so each starts a program and names a man page the
# package has (units_test checks and rates the units themselves).
mkdir -p "$work/run" && chmod 700 "$work/run"
for unit in "$root"/usr/lib/systemd/user/*.service; do
	name=$(basename "$unit")
	sed "s|/usr/|$root/usr/|g" "$unit" >"$work/$name"
	if ! XDG_RUNTIME_DIR=$work/run MANPATH=$root/usr/share/man \
		systemd-analyze verify --user "$work/$name" >"$work/verify.log" 2>&1; then
		fail "systemd-analyze verify $name: $(cat "$work/verify.log")"
	fi
done

# OverhearClient runs once per report: it carries the kits and the C++ runtime
# and loads glibc only.
for needed in $(readelf -d "$root/usr/bin/OverhearClient" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
	case $needed in
	libc.so.* | ld-linux*.so.*) ;;
	*) fail "OverhearClient loads $needed, not only glibc" ;;
	esac
done

# --- nothing from the build tree ---------------------------------------------
elves=("$root"/usr/bin/SoundPlay "$root"/usr/bin/OverhearServer "$root"/usr/bin/OverhearClient
	"$root"/usr/bin/ohtag "$root"/usr/bin/ohattr "$root"/usr/bin/ohres
	"$root"/usr/bin/overhear-page "$root"/usr/bin/overhear-follow "$root"/usr/bin/overhear-listens
	"$root"/usr/lib/overhear/libohkits.so "$root"/usr/lib/overhear/add-ons/Songtrail)
for elf in "${elves[@]}"; do
	paths=$(readelf -d "$elf" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
	case $paths in
	'' | '$ORIGIN'*) ;;
	*) fail "$elf searches $paths" ;;
	esac
	grep -q "$build_dir" <<<"$paths" && fail "$elf searches the build tree: $paths"
	links=$(env -u LD_LIBRARY_PATH ldd "$elf" 2>&1)
	grep -q "not found" <<<"$links" && fail "$elf: a library is not found: $links"
	grep -q "$build_dir\|$source_dir" <<<"$links" && fail "$elf links from the build tree: $links"
	kits=$(sed -n 's/.*libohkits.so => \([^ ]*\) .*/\1/p' <<<"$links")
	if [ -n "$kits" ] && [ "$(realpath "$kits")" != "$root/usr/lib/overhear/libohkits.so" ]; then
		fail "$elf does not take libohkits.so from the package: $links"
	fi
done

# --- end to end, from the unpacked root ---------------------------------------
mkdir -p "$work/home" "$work/songs"
# env execs the program: started in the background, $! is the program's id.
environment=(env -i HOME="$work/home" PATH="$root/usr/bin:/usr/bin:/bin"
	XDG_RUNTIME_DIR="$work/run" OVERHEAR_MACHINE_DIR="$work/machine"
	XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data")
run() {
	"${environment[@]}" "$@"
}
for tool in SoundPlay OverhearServer OverhearClient; do
	[ "$(run sh -c "command -v $tool")" = "$root/usr/bin/$tool" ] || fail "$tool is not taken from the package"
done
for tool in ohtag ohattr ohres overhear-register; do
	[ "$(run "$tool" --version)" = "$tool (Overhear) $version" ] || fail "$tool --version"
done

song=$work/songs/packaged.wav
sox -q -n -r 8000 -c 1 "$song" synth 0.3 sine 440 || fail "sox could not make $song"
run ohattr add Audio:Artist Ingrid "$song" && run ohattr add Audio:Album North "$song" \
	&& run ohattr add Audio:Title Snow "$song" && run ohattr add -t int32 Audio:Track 4 "$song" \
	|| fail "ohattr could not tag $song"

"${environment[@]}" OverhearServer >"$work/server.log" 2>&1 &
server_pid=$!
wait_for 10 'run OverhearClient | grep -q "<SoundPlayModule>\|<SystemModule>"' \
	|| fail "the server does not answer: $(cat "$work/server.log")"

# The add-on opened by its identifier: the player finds it in the add-on
# folder beside itself. The song is given once the add-on listens.
"${environment[@]}" SoundPlay --foreground --output null >"$work/player.log" 2>&1 &
player_pid=$!
wait_for 10 'run SoundPlay status >/dev/null 2>&1' || fail "the player does not start: $(cat "$work/player.log")"
run SoundPlay addon open qvx-Songtrail >"$work/addon.log" 2>&1 || fail "addon open: $(cat "$work/addon.log")"
run SoundPlay play "$song" >"$work/play.log" 2>&1 || fail "play: $(cat "$work/play.log")"
want='<attribs><title>Snow</title><artist>Ingrid</artist><album>North</album><track>04</track></attribs></song>'
if ! wait_for 20 'run OverhearClient | grep -qF "$want"'; then
	fail "the document does not show the song: $(run OverhearClient)"
	fail "player: $(cat "$work/player.log"); status: $(run SoundPlay status 2>&1)"
fi
run OverhearClient | xmllint --noout --relaxng "$root/usr/share/overhear/report.rng" - 2>"$work/xmllint.log" \
	|| fail "the document is not valid: $(cat "$work/xmllint.log")"

run SoundPlay quit >/dev/null 2>&1 || fail "SoundPlay quit"
wait_for 10 '! kill -0 "$player_pid" 2>/dev/null' || fail "the player did not quit"
wait "$player_pid" || fail "the player exited with status $?"
player_pid=""

kill "$server_pid" || fail "the server is gone before its end"
wait "$server_pid"
server_pid=""

[ "$failures" -eq 0 ]
