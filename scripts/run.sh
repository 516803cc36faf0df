#!/usr/bin/env bash
# Installs what is needed, builds (in build/ of the clone), and runs the desk.
#
#   scripts/run.sh                 the desk, in its own folder (below)
#   scripts/run.sh --window        the desk and quorvel-window, for terminals under Wine
#   scripts/run.sh --demo [--display :N] [--seconds S]
#                                  the desk trading against a fleet of EAs, in a folder of its own
#
# The desk's folder is QUORVEL_HOME (default ~/.local/share/quorvel, or $XDG_DATA_HOME/quorvel):
# the desk is copied there and runs there, so config.ini (beside the executable), Data.dat,
# Orderlist.xml, Orderlist.journal and Notifications.txt all live in it, outside the clone.
# Without a display the desk runs under Xvfb. Ctrl+C ends the desk as closing its window does
# (the shut-down saves run).
#
# --window: also installs Wine and starts quorvel-window beside the desk, for terminals that run
# under Wine: their EAs find the window of class "TForm3" and send it their messages. The window
# runs in the Wine prefix WINEPREFIX (default ~/.wine; made when missing), on the same display
# as the desk (Xvfb when there is none); start the terminals in that prefix and on that display.
# See docs/window.md.
#
# --demo: the desk trades in a folder of its own (DEMO_DIR, or a new one under /tmp) against a
# fleet of 40 EAs that fail now and then: 400 prepared transactions, and then the desk's own
# automatic ones ("Reset AT" is clicked for it), until Ctrl+C or the desk is closed. Without a
# display (or with --display :N, an X display of your choice) the demo runs on an X server of
# its own (1920x1080) and saves a screenshot of the trading every 10 seconds into the folder,
# named for what it shows. Ctrl+C (or the end of --seconds) winds the fleet down (what is open
# is closed), ends the desk and tells how the transactions ended.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
mode=run
display=""
demo_seconds=0
while [ $# -gt 0 ]; do
    case "$1" in
    --window) mode=window; shift ;;
    --demo) mode=demo; shift ;;
    --display) display="${2:?--display needs an X display such as :1}"; shift 2 ;;
    --seconds) demo_seconds="${2:?--seconds needs a number}"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
    esac
done
say() { echo "$mode: $*"; }

# ---- building --------------------------------------------------------------------------------
build() { # the targets to build, then extra cmake arguments after --
    local targets=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do targets+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    say "building the desk in $here/build (the first build takes 2 to 3 minutes; later ones seconds)"
    mkdir -p "$here/build"
    cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >"$here/build/configure.log" ||
        { cat "$here/build/configure.log" >&2; exit 1; }
    # Ninja shows its progress on one line on a terminal.
    cmake --build "$here/build" --parallel "$(nproc)" --target "${targets[@]}"
}
ea="$here/build/quorvel-ea"

# ---- an X display ------------------------------------------------------------------------------
pids=()
stop_all() { # the processes started here, the last first
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[$i]}" 2>/dev/null || true
        wait "${pids[$i]}" 2>/dev/null || true
    done
    pids=()
}
own_x="" # an X server this script started
need_display() { # $1: where its log goes; $2: screen size
    [ -n "$display" ] && export DISPLAY="$display"
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then return; fi
    local n
    for n in $(seq 99 199); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { own_x=":$n"; break; }
    done
    [ -n "$own_x" ] || { echo "$mode: no free X display number" >&2; exit 1; }
    # In a session of its own, as the desk: Ctrl+C reaches this script alone.
    setsid Xvfb "$own_x" -screen 0 "$2x24" -nolisten tcp >"$1" 2>&1 &
    pids+=($!)
    export DISPLAY="$own_x"
    for _ in $(seq 100); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
}

# ---- the desk ------------------------------------------------------------------------------------
socket_path() {
    if [ -n "${XDG_RUNTIME_DIR:-}" ]; then echo "$XDG_RUNTIME_DIR/Quorvel/TForm3"; else echo "/tmp/Quorvel-$(id -u)/TForm3"; fi
}
desk=""
# Starts the desk copied into folder $1 (in a session of its own: Ctrl+C reaches this script
# alone, which ends the desk in order), its output to $2 (empty: this terminal); waits until it
# answers.
start_desk() {
    local dir="$1" log="$2"
    mkdir -p "$dir"
    cp "$here/build/quorvel" "$dir/.quorvel.new" && mv -f "$dir/.quorvel.new" "$dir/quorvel"
    if [ -n "$log" ]; then
        (cd "$dir" && exec setsid ./quorvel >"$log" 2>&1) &
    else
        (cd "$dir" && exec setsid ./quorvel) &
    fi
    desk=$!
    pids+=("$desk")
    for _ in $(seq 300); do
        "$ea" send WM_APP+600 0 0 --socket "$(socket_path)" >/dev/null 2>&1 && return 0
        if ! kill -0 "$desk" 2>/dev/null; then
            echo "$mode: the desk did not start${log:+ (see $log)}" >&2
            exit 1
        fi
        sleep 0.1
    done
    echo "$mode: the desk does not answer on $(socket_path)" >&2
    exit 1
}
# Ends the desk as closing its window does (it saves), and gives its exit code.
end_desk() {
    [ -n "$desk" ] || return 0
    kill -TERM "$desk" 2>/dev/null || true
    local rc=0
    wait "$desk" 2>/dev/null || rc=$?
    desk=""
    return "$rc"
}

if [ "$mode" = run ] || [ "$mode" = window ]; then
    if [ "$mode" = window ]; then
        "$here/scripts/install-deps.sh" --window
        build quorvel quorvel-ea quorvel_window -- -DQUORVEL_WINDOW=ON
    else
        "$here/scripts/install-deps.sh"
        build quorvel quorvel-ea
    fi
    home="${QUORVEL_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/quorvel}"
    # Files an earlier run of this script kept in the clone are left where they are: say so.
    for f in Orderlist.xml Orderlist.journal Data.dat Notifications.txt; do
        if [ -e "$PWD/$f" ] && [ ! -e "$home/$f" ] && [ "$PWD" != "$home" ]; then
            say "note: $PWD/$f is not used: the desk keeps its files in $home now (move it there to go on with it)"
        fi
    done
    [ -e "$here/build/config.ini" ] && [ ! -e "$home/config.ini" ] &&
        say "note: $here/build/config.ini is not used: the desk's settings are in $home/config.ini now"
    trap 'stop_all' EXIT
    trap 'say "ending the desk (its shut-down saves run)"; end_desk || true; exit 130' INT TERM
    need_display /dev/null 1920x1080
    start_desk "$home" ""
    say "the desk's folder: $home (config.ini, Orderlist.xml, Data.dat, Notifications.txt)"
    say "EAs connect to $(socket_path)${own_x:+; the desk runs under Xvfb on $own_x}"
    if [ "$mode" = window ]; then
        export WINEPREFIX="${WINEPREFIX:-$HOME/.wine}"
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            say "making the Wine prefix $WINEPREFIX (this takes half a minute)"
            WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
            WINEDEBUG=-all wineserver -w
        fi
        ready=$(mktemp)
        "$here/build/quorvel-window" >"$ready" &
        pids+=($!)
        for _ in $(seq 600); do
            grep -qx ready "$ready" && break
            sleep 0.1
        done
        grep -qx ready "$ready" || { echo "window: quorvel-window did not start" >&2; rm -f "$ready"; exit 1; }
        rm -f "$ready"
        cat <<EOF_
window: the desk's window for Windows EAs (class "TForm3", caption "Quorvel") is up in the Wine
        prefix $WINEPREFIX on display $DISPLAY. Start your terminals in that prefix and on that
        display, for example:
            WINEPREFIX=$WINEPREFIX DISPLAY=$DISPLAY wine "C:\\Program Files\\MyTerminal\\terminal.exe"
        Their EAs find the window "TForm3" and send it their messages (see docs/window.md).
EOF_
    fi
    say "ready; close the desk's window or press Ctrl+C to end"
    rc=0
    wait "$desk" || rc=$?
    desk=""
    exit "$rc"
fi

# ---- the demo ------------------------------------------------------------------------------------
"$here/scripts/install-deps.sh" --demo
build quorvel quorvel-ea
demo="${DEMO_DIR:-$(mktemp -d /tmp/quorvel-demo-XXXXXX)}"
mkdir -p "$demo/xdg" "$demo/screenshots"
chmod 0700 "$demo/xdg"
# The demo's own link: a desk the user runs elsewhere is left alone.
export XDG_RUNTIME_DIR="$demo/xdg"
# 20 credits for the desk's automatic transactions, at an alert level the fleet reaches. A folder
# of an earlier demo goes on with its own order list.
if [ -e "$demo/Orderlist.xml" ]; then
    say "going on with the order list in $demo"
else
    "$ea" prepare "$demo" --eas 40 --transactions 400 --auto-trades 20 >/dev/null
fi

fleet=""
finish() {
    trap - EXIT INT TERM
    if [ -n "$fleet" ] && kill -0 "$fleet" 2>/dev/null; then
        say "winding the fleet down: what is open closes, then the desk ends (up to 30 s; Ctrl+C again"
        say "stops at once)"
        trap 'kill -INT "$fleet" 2>/dev/null || true' INT
        kill -INT "$fleet" 2>/dev/null || true
        wait "$fleet" 2>/dev/null || true
        trap - INT
    fi
    end_desk || true
    stop_all
    cat <<EOF_

$mode: above, the fleet's round trips and how the transactions in the order list ended: "ended"
      ones have both legs Closed or Canceled; "waiting" ones never started (they start when the
      desk and the fleet run again); one "left to a manual close" has a leg whose EA asked the
      operator to close it; "half open" ones have a leg open that nothing closes by itself (the
      fleet was stopped at once). quorvel-ea check $demo tells it again.
$mode: the desk's files, its log (desk.log), the fleet's (fleet.log) and the screenshots are in $demo
EOF_
}
trap finish EXIT
trap 'exit 130' INT TERM

need_display "$demo/xvfb.log" 1920x1080
start_desk "$demo" "$demo/desk.log"
say "the desk trades in $demo${own_x:+ on its own X server $own_x}; EAs connect to $(socket_path)"

# The desk keeps trading once the prepared transactions have ended through its automatic
# transactions: "Reset AT" ticks "AutoTrade activ" with the "MaxAutoTrades" credits, and each
# transaction that ends gives its credit back a minute or more later. On an X display the demo
# clicks it (moving the pointer there); on another display, click it yourself.
main=""
if [ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null; then
    main=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quorvel$' | head -1 || true)
fi
if [ -n "$main" ]; then
    sleep 1 # the window settles at its full size
    xdotool mousemove --window "$main" 426 12 click 1 &&
        say "clicked \"Reset AT\": the desk places transactions of its own as well"
else
    say "click \"Reset AT\" on the desk's settings bar to let it place transactions of its own"
fi

# The order grid shows the newest legs, which are the ones that move: a click on the grid, then
# Ctrl+End, before each screenshot. The notifications window, once it shows, stands right of
# the ADMIN PANEL's buttons, above the grid.
shots() {
    local n=0 last name notes
    while kill -0 "$desk" 2>/dev/null; do
        sleep 10
        n=$((n + 10))
        notes=$(xdotool search --onlyvisible --name '^Notifications$' 2>/dev/null | head -1 || true)
        [ -n "$notes" ] && xdotool windowmove "$notes" 1000 58 windowsize "$notes" 560 150 >/dev/null 2>&1
        xdotool mousemove --window "$main" 300 330 click 1 key ctrl+End >/dev/null 2>&1 || true
        sleep 0.5
        last=$(grep -E '^ *[0-9.]+ s +opened' "$demo/fleet.log" 2>/dev/null | tail -1 || true)
        name=$(printf '%s' "$last" | sed -nE 's/.* legs ([0-9]+)\/([0-9]+), ([0-9]+) failed.*/\1-legs-opened-\2-closed-\3-failed/p')
        xwd -root -silent -display "$DISPLAY" |
            convert xwd:- "$demo/screenshots/trading-$(printf '%04d' "$n")s${name:+-$name}.png" 2>/dev/null || true
    done
}
if [ -n "$main" ]; then
    shots &
    pids+=($!)
    say "a screenshot every 10 s goes to $demo/screenshots"
fi

say "Ctrl+C winds the fleet down and ends the desk; the fleet's line of every second follows"
# The fleet ends the desk itself once it has wound down, and then checks the order list.
setsid "$ea" fleet --eas 40 --seconds 86400 --fail-rate 0.1 --drain 20 --dir "$demo" --stop-desk "$desk" \
    >"$demo/fleet.log" 2>&1 &
fleet=$!
tail --pid="$fleet" -n +1 -f "$demo/fleet.log" &
pids+=($!)
started=$SECONDS
while kill -0 "$desk" 2>/dev/null && kill -0 "$fleet" 2>/dev/null; do
    # --seconds: the demo ends by itself, as after Ctrl+C.
    [ "$demo_seconds" -gt 0 ] && [ $((SECONDS - started)) -ge "$demo_seconds" ] && exit 0
    sleep 1
done
