#!/usr/bin/env bash
# The remote link's soak: a Release desk at Linux's default open-files limits (1,024 soft,
# 4,096 hard; the desk raises its soft limit to the hard one) with its remote link on
# 127.0.0.1, two tables of EAs trading - EAs 1-10 over the local socket and EAs 11-20 as the
# enrolled terminal machine "soak" over TLS (two `quorvel-ea fleet` processes) - while for
# SECONDS (default 60) bench/remote_soak.cpp floods the link with silent connections (up to
# 4,095 from one address, 20 each from 250 more, renewed every 3 s) and junk, and checks
# that a machine's connection and a local EA get every answer, in order. Once the flood and the
# trading have ended it prints the share of a processor each of the desk's threads used over
# 5 s, then what the refusals left in the notifications and the check of the order list.
#
#   bench/remote_soak.sh [SECONDS]
#
# Builds in build-soak-release/ (BUILD_DIR names another folder; JOBS the build's jobs). KEEP=1
# keeps the run's folder (the desk's files and the logs).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build-soak-release}"
seconds="${1:-60}"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=ON >/dev/null
cmake --build "$build" --parallel "${JOBS:-$(nproc)}" --target quorvel quorvel-ea remote_soak

run="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-remote-soak-XXXXXX")"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    if [ -s "$run/desk.pid" ] && kill -0 "$(cat "$run/desk.pid")" 2>/dev/null; then
        kill -TERM "$(cat "$run/desk.pid")" 2>/dev/null || true
        sleep 1
    fi
    if [ -n "${KEEP:-}" ]; then echo "kept: $run"; else rm -rf "$run"; fi
}
trap cleanup EXIT

port=""
for p in $(shuf -i 20000-60999 -n 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { port=$p; break; }
done
[ -n "$port" ] || { echo "remote_soak: no free port found" >&2; exit 1; }

mkdir -p "$run/bin" "$run/xdg"
chmod 700 "$run/xdg"
cp "$build/quorvel" "$run/bin/quorvel"
"$build/quorvel-ea" prepare "$run" --eas 20 --tables 2 --transactions 200 --config "$run/bin/config.ini" >/dev/null
printf '[Link]\r\nListen=127.0.0.1:%s\r\n' "$port" >>"$run/bin/config.ini"
# The machine owns the fleet's EAs 11-20 and EA 21, which no table shows: the soak's own checks.
"$build/quorvel-ea" enrol soak --ids 11-21 --dir "$run" --out "$run/soak.pem" | grep '^Enrolled'

socket="$run/xdg/Quorvel/TForm3"
(cd "$run" && ulimit -S -n 1024 && ulimit -H -n 4096 && XDG_RUNTIME_DIR="$run/xdg" QT_QPA_PLATFORM=offscreen \
    exec sh -c 'echo $$ >"$0/desk.pid"; exec "$0/bin/quorvel"' "$run" >"$run/stdout.log" 2>"$run/stderr.log") &
pids+=($!)
for _ in $(seq 1 600); do
    "$build/quorvel-ea" send WM_APP+600 1 0 --connect "127.0.0.1:$port" --cert "$run/soak.pem" >/dev/null 2>&1 &&
        break
    sleep 0.05
done
desk="$(cat "$run/desk.pid")"
echo "desk up (pid $desk) on 127.0.0.1:$port; open-files limit: $(grep 'Max open files' /proc/"$desk"/limits)"

XDG_RUNTIME_DIR="$run/xdg" "$build/quorvel-ea" fleet --socket "$socket" --eas 20 --tables 2 --ids 1-10 \
    --seconds "$seconds" --fail-rate 0.05 --seed 1 --brief --dir "$run" >"$run/fleet-local.log" 2>&1 &
local_fleet=$!
XDG_RUNTIME_DIR="$run/xdg" "$build/quorvel-ea" fleet --connect "127.0.0.1:$port" --cert "$run/soak.pem" \
    --eas 20 --tables 2 --ids 11-20 --seconds "$seconds" --fail-rate 0.05 --seed 2 --brief --dir "$run" \
    >"$run/fleet-remote.log" 2>&1 &
remote_fleet=$!
pids+=("$local_fleet" "$remote_fleet")

status=0
(ulimit -n 65536 2>/dev/null || true; exec "$build/bench/remote_soak" flood --connect "127.0.0.1:$port" \
    --cert "$run/soak.pem" --socket "$socket" --ea 21 --local-ea 199 --seconds "$seconds") || status=1
for f in local remote; do
    p=$local_fleet
    [ $f = remote ] && p=$remote_fleet
    if wait "$p"; then echo "fleet ($f): ended well"; else echo "fleet ($f): ended with $?"; status=1; fi
done
pids=("${pids[0]}")
for f in local remote; do
    echo "== fleet ($f), its last lines =="
    grep -v '^ *[0-9.]* s  opened' "$run/fleet-$f.log" | tail -n 25
done

echo
"$build/bench/remote_soak" cpu --pid "$desk" --seconds 5
echo "descriptors open in the desk: $(ls /proc/"$desk"/fd | wc -l)"

kill -TERM "$desk"
for _ in $(seq 1 200); do kill -0 "$desk" 2>/dev/null || break; sleep 0.05; done
echo
echo "the remote link's notices in Notifications.txt:"
grep -a 'Remote link' "$run/Notifications.txt" | sed -e 's/^[^R]*Remote link: //' \
    -e 's/[0-9]\{1,3\}\(\.[0-9]\{1,3\}\)\{3\}:[0-9]*/ADDR/g' -e 's/[0-9][0-9]* ms/N ms/' |
    sed -e 's/not told one by one: .*/not told one by one: .../' | sort | uniq -c | sort -rn | head -n 20
grep -a 'not told one by one' "$run/Notifications.txt" | tail -n 3
echo
"$build/quorvel-ea" check "$run" || status=$?
grep -v 'This plugin does not support' "$run/stderr.log" >"$run/stderr.kept" || true
[ -s "$run/stderr.kept" ] && { echo "desk stderr:"; cat "$run/stderr.kept"; }
exit "$status"
