#!/usr/bin/env bash
# The man pages made from man/*.scd render without a warning, and the
# completions (bash, zsh and fish) load, exist for every program, offer each
# long option the program's --help names, and complete the commands and
# options of the player and the tools.
#
#   package_pages_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$2
failures=0
fail() {
	echo "FAIL: $*" >&2
	failures=$((failures + 1))
}

# --- man pages ----------------------------------------------------------
pages=0
for source in "$source_dir"/man/*.scd; do
	page=$build_dir/man/$(basename "$source" .scd)
	pages=$((pages + 1))
	if [ ! -s "$page" ]; then
		fail "$page was not made from $source"
		continue
	fi
	warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
	[ -z "$warnings" ] || fail "man -l $page warns: $warnings"
	text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
	for heading in NAME SYNOPSIS DESCRIPTION; do
		grep -q "^$heading" <<<"$text" || fail "$page has no $heading section"
	done
done
# Every installed program has its page.
for program in SoundPlay OverhearServer OverhearClient ohtag ohattr ohres overhear-register; do
	[ -e "$source_dir/man/$program.1.scd" ] || fail "no man page for $program"
done
[ -e "$source_dir/man/Songtrail.7.scd" ] || fail "no man page for the Songtrail add-on"

# --- completions --------------------------------------------------------
for script in "$source_dir"/completions/bash/*; do
	bash -n "$script" || fail "bash -n $script"
done

# Completes the words of a command line as bash would at its end, with the
# bash-completion helpers the scripts use loaded: prints one candidate a line.
complete_line() {
	local script=$1
	shift
	bash --norc --noprofile -c '
		source /usr/share/bash-completion/bash_completion
		source "$1"
		shift
		command=$1
		registered=$(complete -p "$command") || { echo "no completion for $command" >&2; exit 1; }
		function=$(sed -n "s/.*-F \([^ ]*\).*/\1/p" <<<"$registered")
		COMP_WORDS=("$@")
		COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
		COMP_LINE="$*"
		COMP_POINT=${#COMP_LINE}
		"$function" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
		((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}"
	' complete_line "$script" "$@"
}

player=$source_dir/completions/bash/SoundPlay
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# Cases: the words typed, then the candidates expected (in order, whole).
expect() {
	local want=$1
	shift
	local got
	got=$(complete_line "$@" | sort | tr '\n' ' ')
	[ "$got" = "$want" ] || fail "completing '${*:2}': got '$got', want '$want'"
}
expect "next " "$player" SoundPlay ne
expect "pause play previous " "$player" SoundPlay p
expect "--addon --addon-dir " "$player" SoundPlay --add
expect "--foreground " "$player" SoundPlay --f
expect "close open " "$player" SoundPlay addon ""
expect "close " "$player" SoundPlay live-encoder c
expect "--cancel " "$player" SoundPlay configure qvx-Songtrail maxsongs=5 --c
expect "" "$player" SoundPlay quit ""
expect "null pulse " "$player" SoundPlay --output ""
expect "--version " "$player" SoundPlay --v
touch song.wav list.m3u
expect "list.m3u song.wav " "$player" SoundPlay play ""
expect "int32 int64 " "$source_dir/completions/bash/ohattr" ohattr add -t int
expect "Audio:Album Audio:Artist " "$source_dir/completions/bash/ohattr" ohattr get Audio:A
expect "--dry-run " "$source_dir/completions/bash/ohtag" ohtag --d
listens=$source_dir/completions/bash/overhear-listens
expect "record requeue " "$listens" overhear-listens re
expect "--dry-run " "$listens" overhear-listens forget --d
expect "json text " "$listens" overhear-listens status --format ""
expect "csv " "$listens" overhear-listens export --format c
expect "--service " "$listens" overhear-listens requeue --s
expect "--interval " "$listens" overhear-listens record --i
expect "--quiet " "$listens" overhear-listens submit --q
expect "import " "$listens" overhear-listens im
expect "login " "$listens" overhear-listens lo
mkdir -p config/overhear
printf '[service.fm]\ntype = "lastfm"\n[service.home]\ntype = "listenbrainz"\n' >config/overhear/listens.toml
XDG_CONFIG_HOME=$PWD/config expect "fm " "$listens" overhear-listens login f
expect "lastfm listenbrainz " "$listens" overhear-listens import --format l
expect "lastfm librefm listenbrainz " "$listens" overhear-listens import --from l
expect "--dry-run " "$listens" overhear-listens import --d
expect "list.m3u " "$listens" overhear-listens import l
expect "rules " "$listens" overhear-listens ru
expect "test " "$listens" overhear-listens rules ""
expect "--since " "$listens" overhear-listens rules test --s

for script in "$source_dir"/completions/fish/*.fish; do
	fish --no-config -n "$script" || fail "fish -n $script"
done
for script in "$source_dir"/completions/zsh/_*; do
	zsh --no-rcs -n "$script" || fail "zsh -n $script"
done
# Cases for fish: the line typed, then the candidates expected (whole).
expect_fish() {
	local want=$1 line=$2
	local program=${line%% *} got
	got=$(fish --no-config -c "source '$source_dir/completions/fish/$program.fish'; complete -C '$line'" \
		| cut -f1 | sort | tr '\n' ' ')
	[ "$got" = "$want" ] || fail "fish completing '$line': got '$got', want '$want'"
}
expect_fish "close open " "SoundPlay addon "
expect_fish "null pulse " "SoundPlay --output "
expect_fish "int32 int64 " "ohattr add -t int"
expect_fish "--dry-run " "ohtag --d"
expect_fish "--check " "ohres --c"
expect_fish "--ignore-player " "overhear-follow --ig"
expect_fish "--cancel " "overhear-follow configure qvx-Songtrail maxsongs=5 --c"
expect_fish "html json text " "overhear-page --format "
expect_fish "month " "overhear-page --period m"
expect_fish "record requeue " "overhear-listens re"
expect_fish "csv jsonl listenbrainz " "overhear-listens export --format "
expect_fish "--since " "overhear-listens rules test --s"
expect_fish "--quiet " "overhear-register --q"

# Every program with a page in section 1 is one on the PATH: each that takes
# arguments (all but the server and the client) has a completion for each
# shell, and each offers every long option its --help names (the help of
# overhear-register comes from its template).
mkdir -p "$work/machine" && chmod 700 "$work/machine"
for source in "$source_dir"/man/*.1.scd; do
	program=$(basename "$source" .1.scd)
	case $program in OverhearServer | OverhearClient) continue ;; esac
	bash_file=$source_dir/completions/bash/$program
	zsh_file=$source_dir/completions/zsh/_$program
	fish_file=$source_dir/completions/fish/$program.fish
	for file in "$bash_file" "$zsh_file" "$fish_file"; do
		[ -e "$file" ] || fail "$program has no completion $file"
	done
	[ -e "$zsh_file" ] && { head -n 1 "$zsh_file" | grep -qx "#compdef $program" || fail "$zsh_file is not for $program"; }
	if [ "$program" = overhear-register ]; then
		help=$(sh "$source_dir/packaging/overhear-register.in" --help)
	else
		binary=$(find "$build_dir" -path "$build_dir/tests" -prune -o -type f -perm -u+x -name "$program" -print -quit)
		[ -n "$binary" ] || { fail "no $program in $build_dir"; continue; }
		help=$(env OVERHEAR_MACHINE_DIR="$work/machine" XDG_CONFIG_HOME="$work" XDG_DATA_HOME="$work" \
			XDG_STATE_HOME="$work" "$binary" --help)
	fi
	for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
		grep -q -- "$option\b" "$bash_file" 2>/dev/null || fail "bash: $program does not offer $option"
		grep -q -- "$option\b" "$zsh_file" 2>/dev/null || fail "zsh: $program does not offer $option"
		grep -q -- "-l ${option#--}\b" "$fish_file" 2>/dev/null || fail "fish: $program does not offer $option"
	done
done

echo "$pages man pages checked"
[ "$failures" -eq 0 ]
