#!/usr/bin/env bash
# Writes the seeds in fuzz/corpus/tags: a very short tone in each format the
# storage kit reads tags from, tagged by that format's own tools.
set -euo pipefail
cd "$(dirname "$0")/corpus/tags"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 8000 -b 16 -c 1 "$work/tone.wav" synth 0.05 sine 440

flac --silent --force -o flac "$work/tone.wav"
metaflac --set-tag=ARTIST=Artist --set-tag=ALBUM=Album --set-tag=TITLE=Title \
	--set-tag=TRACKNUMBER=3 flac
metaflac --remove --block-type=PADDING --dont-use-padding flac
oggenc --quiet -o vorbis "$work/tone.wav"
vorbiscomment --write --tag ARTIST=Artist --tag "TITLE=Only a title" vorbis
opusenc --quiet --artist Artist --album Album --title Title --tracknumber 4 \
	"$work/tone.wav" opus
lame --quiet "$work/tone.wav" mp3
id3v2 --artist Artist --album Album --song Title --track 5/9 mp3
cp mp3 mp3-id3v1
id3v2 --delete-v2 mp3-id3v1
