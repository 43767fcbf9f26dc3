#!/usr/bin/env bash
# Makes docs/page.png, the picture of the page that the README shows: runs
# scripts/demo.sh (its sample songs through the whole system and
# overhear-page) and photographs build-demo/overhear.html in headless
# Chromium.
#
#   scripts/page-screenshot.sh [OUTPUT.png]    (default docs/page.png)
set -euo pipefail

cd "$(dirname "$0")/.."
out=${1:-docs/page.png}
bash scripts/demo.sh >/dev/null
page=$PWD/build-demo/overhear.html
[ -s "$page" ] || { echo "page-screenshot: the demo wrote no page" >&2; exit 1; }

profile=$(mktemp -d -t overhear-chromium.XXXXXX)
trap 'rm -rf "$profile"' EXIT
sandbox=()
# Chromium's sandbox refuses to run as root.
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
timeout 60 chromium --headless "${sandbox[@]}" --disable-gpu --no-first-run \
	--disable-background-networking --disable-component-update --disable-sync \
	--user-data-dir="$profile" --hide-scrollbars --window-size=900,1300 \
	--screenshot="$PWD/$out" "file://$page" 2>/dev/null
echo "page-screenshot: wrote $out" >&2
