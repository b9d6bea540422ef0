#!/bin/bash
# check_ssp.sh <sspprobe.exe>
# Runs the stack protector probe (built with flash.exe's hardening and guard code) under Wine: the
# guard is seeded afresh in each process, a buffer that stays in bounds comes back, and an
# overrun, whether written byte by byte or memcpy()d, ends the process at once.
set -u
probe=${1:?usage: check_ssp.sh <sspprobe.exe>}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/wine-env.sh"

work=$(mktemp -d /tmp/check-ssp.XXXXXX) || exit 1
prefix="$work/prefix"
failures=0
cleanup() {
    WINEPREFIX=$prefix timeout 30 "$WINE_ENV_SERVER" -k >/dev/null 2>&1
    if [ $failures -eq 0 ]; then rm -rf "$work"; else echo "logs kept in $work" >&2; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

wine_setup_binfmt || exit 1
wine_make_prefix "$prefix" || exit 1
export WINEPREFIX=$prefix
# Server and services start natively first (see wine_run_bg).
timeout 120 "$WINE_ENV_WINE64" cmd /c exit >"$work/warmup.log" 2>&1 </dev/null

# Windows ends a process whose check failed with STATUS_STACK_BUFFER_OVERRUN (0xC0000409). Linux
# sees only the low byte of a Wine process's exit code, which other statuses share (0x409,
# 0xC0000009), so the probe runs under Wine's cmd, which reads the whole code as a Windows parent
# does (GetExitCodeProcess) and prints it as %errorlevel%, a signed 32-bit number.
overrun=$((0xC0000409 - (1 << 32)))
printf '@echo off\r\n"%s" %%*\r\necho status=%%errorlevel%%\r\n' "Z:$(echo "$probe" | tr / '\\')" >"$work/probe.bat"
guards=""
n=0
# arguments | exit status | comes back
while IFS='|' read -r args want back; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    timeout 60 "$WINE_ENV_WINE64" cmd /c "Z:$(echo "$work/probe.bat" | tr / '\\')" $args \
        >"$work/out.$n" 2>"$work/err.$n" </dev/null
    rc=$?
    status=$(sed -n 's/^status=\(-\{0,1\}[0-9]*\)\r\{0,1\}$/\1/p' "$work/out.$n")
    guard=$(sed -n 's/^guard \([0-9A-Fa-f]*\)\r\{0,1\}$/\1/p' "$work/out.$n")
    returned=no
    grep -q '^returned' "$work/out.$n" && returned=yes
    result="ok"
    if [ "$status" != "$want" ] || [ "$rc" -ne $((want & 0xFF)) ] || [ "$returned" != "$back" ]; then
        result="FAILED (exit status ${status:-unknown}, to Linux $rc, returned: $returned)"
    elif [ -z "$guard" ] || [ $((16#$guard)) -eq 0 ]; then
        result="FAILED (guard '${guard}')"
    fi
    echo "sspprobe ${args:-(no arguments)}: exit status $want, returns: $back, guard $guard: $result"
    [ "$result" = ok ] || failures=$((failures + 1))
    guards="$guards $guard"
done <<TABLE
|0|yes
|0|yes
write 8|0|yes
write 40|$overrun|no
copy 8|0|yes
copy 40|$overrun|no
TABLE

distinct=$(echo "$guards" | tr ' ' '\n' | sed '/^$/d' | sort -u | wc -l)
if [ "$distinct" -ne "$n" ]; then
    echo "FAILED: the guard repeated across $n processes:$guards"
    failures=$((failures + 1))
fi
echo "$((n + 1 - failures)) passed, $failures failed"
[ $failures -eq 0 ]
