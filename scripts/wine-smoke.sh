#!/bin/bash
# wine-smoke.sh <screenshot.png> [exe [dialog.png]]
# Starts flash.exe under Wine in a private Xvfb and a throwaway prefix, waits for its dialog,
# saves a screenshot (and, given dialog.png, the dialog alone: the screenshot cropped to its
# window, caption and frame included), stops everything. Exits non-zero on failure.
set -u
out=${1:?usage: wine-smoke.sh <screenshot.png> [exe [dialog.png]]}
here=$(cd "$(dirname "$0")" && pwd)
exe=${2:-$here/../build/windows/flash.exe}
dialog=${3:-}
caption="Tessaro Firmware Update 20040802"

. "$here/wine-env.sh"

work=$(mktemp -d /tmp/wine-smoke.XXXXXX) || exit 1
prefix="$work/prefix"
status=1
cleanup() {
    wine_stop "$prefix"
    if [ $status -eq 0 ]; then rm -rf "$work"; else echo "logs kept in $work" >&2; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

t0=$(date +%s.%N)
elapsed() { awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

wine_setup_binfmt || exit 1
echo "binfmt ready (qemu=$WINE_ENV_QEMU) after $(elapsed) s"
wine_start_xvfb "$work" || exit 1
echo "Xvfb on $DISPLAY after $(elapsed) s"
wine_make_prefix "$prefix" || exit 1
echo "prefix ready after $(elapsed) s"
pid=$(wine_run_bg "$prefix" "$exe" "$work/flash.log") || exit 1
echo "flash.exe started (pid $pid) after $(elapsed) s"
if ! id=$(wine_wait_window "$caption" 120); then
    echo "window \"$caption\" did not appear; program log:" >&2
    cat "$work/flash.log" >&2
    exit 1
fi
echo "window $id after $(elapsed) s"
# Let the dialog finish painting.
sleep 2
wine_screenshot "$out" || exit 1
echo "screenshot $out after $(elapsed) s"
if [ -n "$dialog" ]; then
    # The window's place on the screen and its outer size, as the X server has them.
    geometry=$(xwininfo -id "$id" | awk '/Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
        /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { if (w && h) printf "%dx%d+%d+%d", w, h, x, y }')
    if [ -z "$geometry" ]; then
        echo "no geometry for window $id" >&2
        exit 1
    fi
    # No time stamps or other chunks that change from run to run: the same pixels, the same file.
    convert "$out" -crop "$geometry" +repage -strip -define png:exclude-chunks=date,time "$dialog" || exit 1
    echo "dialog $dialog ($geometry) after $(elapsed) s"
fi
status=0
