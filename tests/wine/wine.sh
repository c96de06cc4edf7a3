#!/bin/sh
# Runs the Windows build's programs under wine in a prefix of the build's
# own, and keeps one wine server for a whole test run.
#
#   wine.sh PREFIX WINE make            make the prefix, if it is not there
#   wine.sh PREFIX WINE start           make it, and start a lasting server
#   wine.sh PREFIX WINE run PROGRAM...  start, then run the program
#   wine.sh PREFIX WINE stop            stop the server and what it runs
#
# The first wine process of a server starts wine's own services, which
# inherit its standard streams and live as long as the server: a reader of
# one of those streams would wait for them. So the server and the services
# are started here with every stream on /dev/null, and only then does a
# program run with the caller's streams. The server lasts a minute past
# its last program (or until stop), so a run that is cut short leaves
# nothing behind for long. A lock makes parallel first starts wait for one
# another instead of racing.
set -u
prefix=$1
wine=$2
action=$3
shift 3
WINEPREFIX=$prefix
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
server=${wine%/*}/wineserver
[ -x "$server" ] || server=wineserver

make_prefix() {
    [ -f "$prefix/system.reg" ] && return 0
    mkdir -p "$prefix" || return 1
    "$wine" wineboot -i </dev/null >/dev/null 2>&1
    # No debugger is started for a program that crashes: it ends with its
    # exception code, and the test that ran it fails instead of waiting.
    "$wine" reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f \
        </dev/null >/dev/null 2>&1
    "$server" -w
    [ -f "$prefix/system.reg" ]
}

start_server() {
    make_prefix || return 1
    # 0 when this call started the server, 2 when one was running.
    if "$server" -p60 </dev/null >/dev/null 2>&1; then
        "$wine" cmd /c exit </dev/null >/dev/null 2>&1
    fi
    return 0
}

# Runs the action under the lock, when the system has flock(1). The lock's
# descriptor is closed for what the action starts: a server that kept it
# would hold the lock for its whole life.
locked() {
    mkdir -p "$prefix" || return 1
    if command -v flock >/dev/null 2>&1; then
        exec 9>"$prefix.lock"
        flock 9 || return 1
        "$@" 9>&-
        status=$?
        exec 9>&-
        return $status
    fi
    "$@"
}

case $action in
    make) locked make_prefix ;;
    start) locked start_server ;;
    run) locked start_server && exec "$wine" "$@" ;;
    stop) "$server" -k 2>/dev/null; "$server" -w 2>/dev/null; exit 0 ;;
    *) echo "wine.sh: unknown action $action" >&2; exit 2 ;;
esac
