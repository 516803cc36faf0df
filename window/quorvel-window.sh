#!/bin/sh
# quorvel-window [--socket PATH]: the desk's window for EAs that send window messages. Runs
# quorvel-window.exe.so (beside this script) under Wine, in the Wine prefix WINEPREFIX (the
# terminals' prefix: the EAs find the window only within the same prefix) and on DISPLAY.
#
# Wine starts a program of this kind as a process of its own, so this script forwards SIGTERM,
# SIGINT and SIGHUP to it (the program writes its process id to a file the script names) and
# ends with its exit code. Wine's own messages are off unless WINEDEBUG says otherwise.
here=$(cd "$(dirname "$0")" && pwd)
program="$here/quorvel-window.exe.so"
[ -f "$program" ] || { echo "quorvel-window: $program is missing" >&2; exit 1; }
command -v wine >/dev/null 2>&1 || { echo "quorvel-window: wine is not installed (scripts/install-deps.sh --window)" >&2; exit 1; }
export WINEDEBUG="${WINEDEBUG:--all}"
pidfile=$(mktemp "${TMPDIR:-/tmp}/quorvel-window-XXXXXX") || exit 1
export QUORVEL_WINDOW_PIDFILE="$pidfile"

stop=""
trap 'stop=TERM' TERM
trap 'stop=INT' INT
trap 'stop=HUP' HUP
wine "$program" "$@" &
wine_pid=$!
code=1
# kill -0 holds until the program has been waited for: its exit code is then in `code`.
while kill -0 "$wine_pid" 2>/dev/null; do
    if [ -n "$stop" ]; then
        if [ -s "$pidfile" ]; then
            kill -s "$stop" "$(cat "$pidfile")" 2>/dev/null
            stop=""
        else
            sleep 0.1 # the signal came before the program told its process id
            continue
        fi
    fi
    wait "$wine_pid" # a trapped signal interrupts it
    code=$?
done
rm -f "$pidfile"
exit "$code"
