#!/usr/bin/env bash
# shellcheck shell=bash
# wine-env.sh - runs the 32-bit flash.exe under Wine: 32-bit execution, prefixes, the environment.
#
# A tool, called with a verb (scripts/deps and the tests call it so):
#   scripts/wine-env.sh env                  make 32-bit code run (as wine_setup_binfmt); print the
#                                            environment Wine programs get, NAME=VALUE lines
#   scripts/wine-env.sh prefix DIR           make a ready prefix at DIR (wine_make_prefix)
#   scripts/wine-env.sh desktop-off PREFIX   wine_desktop_off PREFIX
#   scripts/wine-env.sh i386-ready           exit 0 when i386 ELF runs already (natively or through
#                                            a registered qemu-i386)
#   scripts/wine-env.sh register-binfmt      (root) register qemu-i386 where needed
#   scripts/wine-env.sh paths                print NAME=VALUE: the marker and ready files, the cache,
#                                            the template prefix and the shim this Wine gets, and
#                                            Wine's programs; makes nothing
#   scripts/wine-env.sh shot EXE CAPTION PNG (needs DISPLAY) start EXE in a throwaway prefix, wait
#                                            for its window CAPTION, save a screenshot, stop it
#
# Or source it (scripts/run does) for its functions:
#   wine_setup_binfmt                     make i386 ELF executable (qemu-i386 via binfmt_misc if needed)
#   wine_register_binfmt                  (root) register qemu-i386 via binfmt_misc where needed
#   wine_make_prefix <dir>                create a ready prefix in <dir> (copied from a cached template;
#                                         it runs programs inside an 800x600 Wine virtual desktop);
#                                         <dir> appears only once complete
#   wine_desktop_off <prefix>             no virtual desktop in <prefix>: ordinary windows of the display
#   wine_run_bg <prefix> <exe> <logfile>  start <exe> in the background, print its PID (also $WINE_RUN_PID)
#   wine_wait_window <caption> <timeout>  wait until an X window titled exactly <caption> exists;
#                                         prints its window id
#
# A display is not this file's to start: scripts/run without one runs "shot" under xvfb-run; the
# tests have their own (tests/harness/display.py).
#
# Why it looks like this (measured on Debian 12, Wine 8.0, qemu-user-static 7.2, PVM kernel):
# * The kernel boots with ia32 emulation disabled ("32-bit emulation disabled. You can reenable
#   with ia32_emulation=on" in dmesg): no 32-bit ELF runs and no 32-bit code segment exists, so
#   Wine's own new-WoW64 mode also dies (GPF in ntdll.so). 32-bit code therefore runs under
#   qemu-i386-static through binfmt_misc.
# * qemu 7.2 ignores MAP_FIXED_NOREPLACE and puts the mapping elsewhere. Wine's address-space
#   reservation then leaks those chunks over the upper 2 GB and retries it in 64 KiB steps
#   (~65,000 mmap/munmap pairs): every 32-bit Wine process took ~55 s to start. A tiny
#   LD_PRELOAD shim (scripts/wine/mmapfix.c, built here with gcc -m32, no i386 libc needed)
#   makes such a mapping fail instead, as the kernel would; a 32-bit process then starts in under
#   a second. The shim is handed only to qemu guests, through QEMU_SET_ENV.
# * 32-bit Wine system processes (services, explorer, winedevice) are fragile under qemu
#   (segfaults, "unexpected trap"). So the prefix is a win64 prefix created by the native 64-bit
#   Wine; only the program itself (and the syswow64 setup step) runs emulated.
#
# * The cache (the shim, the template prefix) is code that runs as the user: it lives in the
#   user's own cache folder, and is used only while nobody else can write it (_wine_env_cache).
#
# Environment knobs: WINE_ENV_CACHE (template cache, default $XDG_CACHE_HOME/flash-wine-env, else
# ~/.cache/flash-wine-env).

WINE_ENV_WINE64=${WINE_ENV_WINE64:-/usr/lib/wine/wine64}
WINE_ENV_WINE32=${WINE_ENV_WINE32:-/usr/lib/wine/wine}
WINE_ENV_SERVER=${WINE_ENV_SERVER:-/usr/lib/wine/wineserver}
WINE_ENV_TEMPLATE_VERSION=1
WINE_ENV_SHIM_SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine/mmapfix.c
# In a prefix that wine_make_prefix made (wine_desktop_off may end its server).
WINE_ENV_MADE=.wine-env-made
# In a template prefix once it is complete.
WINE_ENV_READY=.wine-env-ready

# The user's cache folder: XDG_CACHE_HOME when absolute, else ~/.cache (HOME, or the home the
# password database names when HOME is not set). Empty when there is no home of the user's own:
# _wine_env_cache then makes a private temporary folder.
_wine_env_default_cache() {
    local home=${HOME:-}
    case "${XDG_CACHE_HOME:-}" in
        /*) echo "$XDG_CACHE_HOME/flash-wine-env"; return ;;
    esac
    [ -n "$home" ] || home=$(getent passwd "$(id -u)" | cut -d: -f6)
    if [ -n "$home" ] && [ -d "$home" ] && [ "$(stat -c %u "$home")" = "$(id -u)" ]; then
        echo "$home/.cache/flash-wine-env"
    fi
}
WINE_ENV_CACHE=${WINE_ENV_CACHE:-$(_wine_env_default_cache)}

# The program's own texts and Wine's system texts in English, whatever the desktop's language.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}

_wine_env_log() { echo "wine-env: $*" >&2; }

# 0 if an i386 ELF (Wine's 32-bit loader) can run, natively or through binfmt.
_wine_env_i386_runs() {
    "$WINE_ENV_WINE32" --version >/dev/null 2>&1
}

# _wine_env_cache: makes WINE_ENV_CACHE if it is not there (only its owner may write in it) and
# checks that it can be trusted: a real folder of this user, which neither it nor anything in it
# can be written by anyone else, in a folder where nobody else can swap it (the user's, or root's
# or a sticky one not writable by others). Otherwise it refuses, and nothing in it is used: the
# shim found there would run in every 32-bit Wine process, and a template prefix's programs as
# well. Without a cache folder of the user's own it makes a private temporary one.
_wine_env_cache() {
    local d uid parent pmode bad why=""
    uid=$(id -u)
    if [ -z "${WINE_ENV_CACHE:-}" ]; then
        WINE_ENV_CACHE=$(umask 077 && mktemp -d "${TMPDIR:-/tmp}/flash-wine-env.XXXXXX") || return 1
        _wine_env_log "no home folder of your own: the cache is the private folder $WINE_ENV_CACHE"
    fi
    d=${WINE_ENV_CACHE%/}
    if [ ! -e "$d" ] && [ ! -L "$d" ]; then
        (umask 077 && mkdir -p "$d") || { _wine_env_log "cannot make the cache folder $d"; return 1; }
    fi
    parent=$(dirname "$d")
    pmode=$(stat -c %a "$parent" 2>/dev/null) || pmode=""
    if [ -L "$d" ] || [ ! -d "$d" ]; then
        why="it is not a folder"
    elif [ "$(stat -c %u "$d")" != "$uid" ]; then
        why="it belongs to $(stat -c %U "$d"), not to you"
    elif [ $(( 8#$(stat -c %a "$d") & 8#022 )) != 0 ]; then
        why="others can write in it (mode $(stat -c %a "$d"))"
    elif [ -z "$pmode" ] ||
         { [ "$(stat -c %u "$parent")" != "$uid" ] && [ "$(stat -c %u "$parent")" != 0 ]; } ||
         { [ $(( 8#$pmode & 8#022 )) != 0 ] && [ $(( 8#$pmode & 8#1000 )) = 0 ]; }; then
        why="others can replace it: its folder $parent belongs to $(stat -c %U "$parent" 2>/dev/null) (mode $pmode)"
    elif ! bad=$(find "$d" -mindepth 1 \( ! -user "$uid" -o \( ! -type l -perm /022 \) \) -print -quit 2>&1); then
        why="it cannot be read through ($bad)"
    elif [ -n "$bad" ]; then
        why="$bad can be written by others or is not yours"
    fi
    if [ -n "$why" ]; then
        _wine_env_log "refusing the cache folder $d: $why. Nothing in it is used. Remove it, or set WINE_ENV_CACHE to a folder of your own."
        return 1
    fi
}

# The shim's path in the cache: named by its source's checksum, so that a changed source is built anew.
_wine_env_shim_path() {
    echo "$WINE_ENV_CACHE/wine-qemu-mmapfix-$(md5sum <"$WINE_ENV_SHIM_SOURCE" | cut -c1-12).so"
}

# Build the MAP_FIXED_NOREPLACE shim for qemu guests; prints its path.
_wine_env_build_shim() {
    local so
    _wine_env_cache || return 1
    so=$(_wine_env_shim_path)
    if [ ! -s "$so" ]; then
        if ! (umask 077 && gcc -m32 -O2 -fPIC -shared -nostdlib -fno-stack-protector -Wall -Wextra \
                -o "$so.tmp.$$" "$WINE_ENV_SHIM_SOURCE"); then
            rm -f "$so.tmp.$$"
            _wine_env_log "cannot build the mmap shim (needs gcc with -m32 code generation)"
            return 1
        fi
        mv -f "$so.tmp.$$" "$so"
    fi
    echo "$so"
}

# 0 if i386 ELF runs: through a registered, enabled qemu-i386 handler (which takes precedence
# over the kernel's own ELF loader), or natively. Sets WINE_ENV_QEMU to 1 or 0.
_wine_env_i386_ready() {
    if grep -qs '^enabled' /proc/sys/fs/binfmt_misc/qemu-i386; then
        WINE_ENV_QEMU=1
    elif _wine_env_i386_runs; then
        WINE_ENV_QEMU=0
    else
        return 1
    fi
}

# wine_register_binfmt (as root; scripts/deps does it): registers qemu-i386-static for i386 ELF
# where the kernel cannot run it. Idempotent; does nothing where 32-bit code runs already.
wine_register_binfmt() {
    local bm=/proc/sys/fs/binfmt_misc
    _wine_env_i386_ready && return 0
    [ -x /usr/bin/qemu-i386-static ] || { _wine_env_log "qemu-i386-static missing (package qemu-user-static)"; return 1; }
    if [ ! -e "$bm/register" ]; then
        mount -t binfmt_misc binfmt_misc "$bm" || { _wine_env_log "cannot mount binfmt_misc"; return 1; }
    fi
    if [ -e "$bm/qemu-i386" ]; then
        echo 1 >"$bm/qemu-i386" || return 1
    else
        printf '%b' ':qemu-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:/usr/bin/qemu-i386-static:F' \
            >"$bm/register" 2>/dev/null || [ -e "$bm/qemu-i386" ] || { _wine_env_log "binfmt registration failed"; return 1; }
    fi
}

# Idempotent. Makes i386 ELF run (qemu-i386-static through binfmt_misc if needed: registering it
# needs root), and when qemu is in use, exports QEMU_SET_ENV so that qemu guests preload the
# mmap shim.
wine_setup_binfmt() {
    local so
    if ! _wine_env_i386_ready; then
        if [ "$(id -u)" != 0 ]; then
            _wine_env_log "32-bit programs do not run here, and registering qemu-i386 for them needs root: sudo scripts/deps run"
            return 1
        fi
        wine_register_binfmt || return 1
        WINE_ENV_QEMU=1
    fi
    export WINE_ENV_QEMU
    [ "$WINE_ENV_QEMU" = 1 ] || return 0
    _wine_env_cache || return 1      # here, not in $(...): a private folder made there would be lost
    so=$(_wine_env_build_shim) || return 1
    case ",${QEMU_SET_ENV:-}," in
        *",LD_PRELOAD=$so,"*) ;;
        *) export QEMU_SET_ENV="${QEMU_SET_ENV:+$QEMU_SET_ENV,}LD_PRELOAD=$so" ;;
    esac
    if ! _wine_env_i386_runs; then
        _wine_env_log "i386 ELF still does not run after registering qemu-i386"
        return 1
    fi
}

# The settings every prefix gets; run with WINEPREFIX set and the server of that prefix free.
_wine_env_configure_prefix() {
    local p=$1 log=$2
    mkdir -p "$p/drive_c/windows/Fonts" || return 1
    cp -f /usr/share/wine/fonts/* "$p/drive_c/windows/Fonts/" || return 1
    {
        WINEPREFIX=$p "$WINE_ENV_WINE64" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager' /v ThemeActive /t REG_SZ /d 0 /f &&
        WINEPREFIX=$p "$WINE_ENV_WINE64" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f &&
        WINEPREFIX=$p "$WINE_ENV_WINE64" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 800x600 /f
    } >>"$log" 2>&1 || return 1
    WINEPREFIX=$p timeout 120 "$WINE_ENV_SERVER" -w
}

# Build (once, under a lock) the cached template prefix; prints its path. Files are made private
# (umask 077), so that the cache stays one that _wine_env_cache trusts.
# The template prefix's path in the cache: one per Wine version and template version.
_wine_env_template_path() {
    echo "$WINE_ENV_CACHE/prefix-$("$WINE_ENV_WINE64" --version 2>/dev/null | tr -c 'A-Za-z0-9.\n-' _)-v$WINE_ENV_TEMPLATE_VERSION"
}

_wine_env_template() {
    local tpl tmp rc
    _wine_env_cache || return 1
    tpl=$(_wine_env_template_path)
    if [ -f "$tpl/$WINE_ENV_READY" ]; then echo "$tpl"; return 0; fi
    (
        umask 077
        flock -w 600 9 || exit 1
        [ -f "$tpl/$WINE_ENV_READY" ] && exit 0
        tmp="$tpl.tmp.$$"
        rm -rf "$tmp"
        # No DISPLAY while building: the template must not depend on a display.
        env -u DISPLAY WINEPREFIX="$tmp" timeout 300 "$WINE_ENV_WINE64" wineboot -i >"$tmp.log" 2>&1 || exit 1
        env -u DISPLAY WINEPREFIX="$tmp" timeout 300 "$WINE_ENV_SERVER" -w || exit 1
        [ -f "$tmp/drive_c/windows/syswow64/kernel32.dll" ] || { echo "syswow64 not populated" >>"$tmp.log"; exit 1; }
        ( unset DISPLAY; _wine_env_configure_prefix "$tmp" "$tmp.log" ) || exit 1
        rm -f "$tmp.log"
        touch "$tmp/$WINE_ENV_READY"
        rm -rf "$tpl"
        mv "$tmp" "$tpl"
    ) 9>"$WINE_ENV_CACHE/.lock"
    rc=$?
    if [ $rc -ne 0 ] || [ ! -f "$tpl/$WINE_ENV_READY" ]; then
        _wine_env_log "creating the template prefix failed (log: $WINE_ENV_CACHE/*.tmp.*.log)"
        return 1
    fi
    echo "$tpl"
}

# wine_make_prefix <dir>: <dir> must not exist or be empty. The copy goes to <dir>.part, which
# is renamed to <dir> once complete: an interrupted copy leaves no half prefix at <dir>, and the
# next call makes <dir>.part again. Marks the prefix as made here ($WINE_ENV_MADE).
wine_make_prefix() {
    local dir=${1:?usage: wine_make_prefix <dir>} tpl parent
    dir=${dir%/}
    [ -n "${WINE_ENV_QEMU:-}" ] || wine_setup_binfmt || return 1
    _wine_env_cache || return 1
    tpl=$(_wine_env_template) || return 1
    parent=$(dirname "$dir")
    mkdir -p "$parent" || return 1
    (
        # One maker at a time for the prefixes of this folder.
        flock -w 600 9 || exit 1
        if [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
            _wine_env_log "prefix dir $dir is not empty"
            exit 1
        fi
        rm -rf "$dir.part" &&
            cp -a "$tpl" "$dir.part" &&
            rm -f "$dir.part/$WINE_ENV_READY" &&
            touch "$dir.part/$WINE_ENV_MADE" &&
            mv -T "$dir.part" "$dir"      # replaces an empty <dir>
    ) 9<"$parent"
}

# 0 if the prefix's registry turns on a Wine virtual desktop (HKCU\Software\Wine\Explorer has a
# "Desktop" value). Reads user.reg; a running wineserver of the prefix writes it back when it ends.
_wine_env_has_desktop() {
    _wine_env_reg_has "$1" 'Software\\Wine\\Explorer' Desktop
}

# 0 if a wineserver runs for the prefix after a short grace: one whose last program just ended
# stops by itself within seconds, so a server still there serves running programs.
_wine_env_server_busy() {
    WINEPREFIX="$1" timeout 6 "$WINE_ENV_SERVER" -w >/dev/null 2>&1 </dev/null
    [ $? = 124 ]
}

# 0 if the value <name> is set under the key <key> of user.reg (<key> as user.reg writes it,
# with doubled backslashes; any case).
_wine_env_reg_has() {
    [ -f "$1/user.reg" ] || return 1
    WANT="[$2]" NAME="\"$3\"=" awk '
         BEGIN { rc = 1; want = tolower(ENVIRON["WANT"]); name = tolower(ENVIRON["NAME"]) }
         /^\[/ { sect = tolower($1) }
         sect == want && index(tolower($0), name) == 1 { rc = 0 }
         END { exit rc }' "$1/user.reg"
}

# wine_desktop_off <prefix>: the programs of <prefix> get ordinary top-level X windows, managed by
# the display's window manager, in place of the virtual desktop that wine_make_prefix's template
# carries (the tests run without a window manager and need it). Does nothing where the Explorer
# "Desktop" value is not set. Removes that value, and in a prefix that wine_make_prefix made, the
# template's Desktops "Default" size too; other settings stay. A running virtual desktop keeps
# going until the prefix's server ends: this ends the server only of a prefix that
# wine_make_prefix made. In any other prefix (the user's own, with programs of its own) it ends
# nothing and says that those programs must be restarted.
wine_desktop_off() {
    local p=${1:?usage: wine_desktop_off <prefix>} log made=0 busy=0
    _wine_env_has_desktop "$p" || return 0
    [ -f "$p/$WINE_ENV_MADE" ] && made=1
    [ $made = 0 ] && _wine_env_server_busy "$p" && busy=1
    log="$p/wine-desktop-off.log"
    {
        # No DISPLAY: the server these commands start must not open a desktop window of its own.
        env -u DISPLAY WINEPREFIX="$p" timeout 120 "$WINE_ENV_WINE64" \
            reg delete 'HKCU\Software\Wine\Explorer' /v Desktop /f
        if [ $made = 1 ] && _wine_env_reg_has "$p" 'Software\\Wine\\Explorer\\Desktops' Default; then
            env -u DISPLAY WINEPREFIX="$p" timeout 120 "$WINE_ENV_WINE64" \
                reg delete 'HKCU\Software\Wine\Explorer\Desktops' /v Default /f
        fi
        if [ $made = 1 ]; then
            WINEPREFIX="$p" timeout 30 "$WINE_ENV_SERVER" -k
        fi
        # With no programs left, the server ends by itself and writes the registry back.
        [ $busy = 1 ] || WINEPREFIX="$p" timeout 60 "$WINE_ENV_SERVER" -w
    } >>"$log" 2>&1 </dev/null
    if [ $busy = 1 ]; then
        # The running server holds the registry; user.reg is written when it ends.
        if env -u DISPLAY WINEPREFIX="$p" timeout 120 "$WINE_ENV_WINE64" \
            reg query 'HKCU\Software\Wine\Explorer' /v Desktop >>"$log" 2>&1 </dev/null; then
            _wine_env_log "could not turn off the virtual desktop of $p (see $log)"
            return 1
        fi
        _wine_env_log "the Wine virtual desktop of $p is turned off, but programs of that prefix are running and keep it: close them (or restart them) and start again to get ordinary windows"
    elif _wine_env_has_desktop "$p"; then
        _wine_env_log "could not turn off the virtual desktop of $p (see $log)"
        return 1
    fi
    rm -f "$log"
}

# wine_run_bg <prefix> <exe> <logfile>: starts the prefix's wineserver (and its native 64-bit
# services and desktop) first, then the program with Wine's 32-bit loader. Prints the PID of the
# program's own process (a qemu-i386-static process when emulated). Needs DISPLAY.
wine_run_bg() {
    local prefix=${1:?usage: wine_run_bg <prefix> <exe> <logfile>} exe=${2:?} log=${3:?} pid
    [ -n "${DISPLAY:-}" ] || { _wine_env_log "DISPLAY is not set (a display is needed)"; return 1; }
    [ -n "${WINE_ENV_QEMU:-}" ] || wine_setup_binfmt || return 1
    # Warm-up, output to a file (never a pipe): server, services and desktop start natively.
    WINEPREFIX=$prefix timeout 120 "$WINE_ENV_WINE64" cmd /c exit >"$log.warmup" 2>&1 </dev/null ||
        _wine_env_log "warm-up returned $? (see $log.warmup)"
    case "$exe" in
        /*) ;;
        *) exe="$PWD/$exe" ;;
    esac
    WINEPREFIX=$prefix "$WINE_ENV_WINE32" "$exe" >"$log" 2>&1 </dev/null &
    pid=$!
    # shellcheck disable=SC2034  # for callers that do not use $(...)
    WINE_RUN_PID=$pid
    echo "$pid"
}

# wine_wait_window <caption> <timeout-seconds>: exact title match anywhere in the window tree.
wine_wait_window() {
    local caption=${1:?usage: wine_wait_window <caption> <timeout>} timeout=${2:-60} end id
    end=$(( $(date +%s) + timeout ))
    while :; do
        id=$(xwininfo -root -tree 2>/dev/null | awk -v t="\"$caption\":" 'index($0, t) { print $1; exit }')
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        [ "$(date +%s)" -ge "$end" ] && return 1
        sleep 0.2
    done
}

# shot <exe> <caption> <png>: on the display given, in a throwaway prefix: the program, its
# window, a screenshot once it has painted, and then nothing left of it.
_wine_env_shot() {
    local exe=$1 caption=$2 png=$3 work rc=1
    [ -n "${DISPLAY:-}" ] || { _wine_env_log "shot: DISPLAY is not set"; return 1; }
    work=$(mktemp -d "${TMPDIR:-/tmp}/flash-shot.XXXXXX") || return 1
    if wine_setup_binfmt && wine_make_prefix "$work/prefix" &&
       wine_run_bg "$work/prefix" "$exe" "$work/flash.log" >/dev/null; then
        if wine_wait_window "$caption" 120 >/dev/null; then
            sleep 2     # let the dialog finish painting
            import -window root "$png" && rc=0
        else
            _wine_env_log "window \"$caption\" did not appear; program log:"
            cat "$work/flash.log" >&2
        fi
    fi
    WINEPREFIX=$work/prefix timeout 30 "$WINE_ENV_SERVER" -k >/dev/null 2>&1
    if [ $rc = 0 ]; then rm -rf "$work"; else _wine_env_log "logs kept in $work"; fi
    return $rc
}

# The verbs, when run as a program (not sourced).
_wine_env_main() {
    local verb=${1:-}
    [ $# = 0 ] || shift
    case "$verb $#" in
        "env 0")
            wine_setup_binfmt || return 1
            printf '%s\n' "LANG=$LANG" "LC_ALL=$LC_ALL" "WINEDEBUG=$WINEDEBUG" "WINEDLLOVERRIDES=$WINEDLLOVERRIDES" \
                "WINE_ENV_QEMU=$WINE_ENV_QEMU"
            [ -z "${QEMU_SET_ENV:-}" ] || echo "QEMU_SET_ENV=$QEMU_SET_ENV" ;;
        "prefix 1") wine_make_prefix "$1" ;;
        "desktop-off 1") wine_desktop_off "$1" ;;
        "i386-ready 0") _wine_env_i386_ready ;;
        "register-binfmt 0") wine_register_binfmt ;;
        "paths 0")
            printf '%s\n' "made=$WINE_ENV_MADE" "ready=$WINE_ENV_READY" "cache=$WINE_ENV_CACHE" \
                "template=$(_wine_env_template_path)" "shim=$(_wine_env_shim_path)" "wine32=$WINE_ENV_WINE32" \
                "wine64=$WINE_ENV_WINE64" "wineserver=$WINE_ENV_SERVER" ;;
        "shot 3") _wine_env_shot "$@" ;;
        *)
            sed -n 's/^#   scripts\/wine-env.sh /usage: scripts\/wine-env.sh /p' "${BASH_SOURCE[0]}" >&2
            return 2 ;;
    esac
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    _wine_env_main "$@"
    exit $?
fi
