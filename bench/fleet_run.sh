#!/usr/bin/env bash
# The trading measurement on one command: a Release desk under Xvfb with the ADMIN PANEL in front
# (as it is at start) trades with a fleet of 200 EAs over 20 tables, on an order list of 400
# waiting transactions and 100,000 closed legs. At the same time a second fleet of 100 EAs
# trades against the reference server (quorvel-reference: the same records answered at once,
# no desk behind them), so that every figure of the desk has a reference measured on the same
# machine in the same seconds. Prints the per-message round trips of both, the desk's p50 and
# p99 of 400, 404, 500 and 507 divided by the reference's, the longest round trip of the run,
# the longest time the desk's event loop did not come round (the desk's QUORVEL_STALLS=1
# report) and the load average before and after.
#
#   bench/fleet_run.sh [SECONDS] [--runs N] [-- more quorvel-ea fleet options for the desk's fleet]
#
# With --runs N the measurement runs N times and the median of each ratio over the runs ends the
# output. Builds the desk and the tools in build-fleet-release/ (BUILD_DIR names another folder).
# DESK=PATH measures another desk binary (an older build, say) with the same fleets.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build-fleet-release}"
seconds=30
runs=1
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) seconds="$1"; shift ;;
    esac
done

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target quorvel quorvel-ea quorvel-reference >/dev/null

run=""
xvfb=""
ref=""
cleanup() {
    local rc=$?
    if [ -n "$run" ] && [ -s "$run/desk.pid" ] && kill -0 "$(cat "$run/desk.pid")" 2>/dev/null; then
        kill -TERM "$(cat "$run/desk.pid")" 2>/dev/null || true
    fi
    [ -n "$ref" ] && kill -TERM "$ref" 2>/dev/null || true
    [ -n "$xvfb" ] && wait "$xvfb" 2>/dev/null || true
    [ -n "$run" ] && rm -rf "$run"
    exit "$rc"
}
trap cleanup EXIT

# The p50 and p99 of a message in a fleet's final table: "  WM_APP+400 NewDataBid  count p50 p99 max".
figures() { awk -v m="WM_APP+$2" '$1 == m { print $4, $5 }' "$1"; }
ratios="" # one line per run and message: "run msg p50ratio p99ratio"

measure() { # $1: the run's number
    run="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-fleet-XXXXXX")"
    mkdir -p "$run/bin" "$run/xdg" "$run/ref"
    chmod 700 "$run/xdg" "$run/ref"
    cp "${DESK:-$build/quorvel}" "$run/bin/quorvel" # config.ini lives beside the executable
    "$build/quorvel-ea" prepare "$run" --eas 200 --tables 20 --transactions 400 --history 100000 \
        --config "$run/bin/config.ini" >/dev/null

    socket="$run/xdg/Quorvel/TForm3"
    (cd "$run" && XDG_RUNTIME_DIR="$run/xdg" QUORVEL_STALLS=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" \
        sh -c 'echo $$ >"$0/desk.pid"; exec "$0/bin/quorvel"' "$run" 2>"$run/stderr.log") &
    xvfb=$!
    for _ in $(seq 1 600); do
        "$build/quorvel-ea" send WM_APP+600 1 0 --socket "$socket" >/dev/null 2>&1 && break
        sleep 0.05
    done
    # The reference trades as long as the desk's fleet, and then says close to every leg.
    "$build/quorvel-reference" --socket "$run/ref/TForm3" --trade-seconds $((seconds + 1)) >"$run/ref.log" &
    ref=$!
    for _ in $(seq 1 100); do grep -q ready "$run/ref.log" 2>/dev/null && break; sleep 0.05; done

    echo "== run $1: desk up (pid $(cat "$run/desk.pid")); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    "$build/quorvel-ea" fleet --socket "$run/ref/TForm3" --eas 100 --tables 10 --seconds "$seconds" \
        --fail-rate 0.05 --seed "$1" >"$run/reference.log" 2>&1 &
    local refFleet=$!
    status=0
    "$build/quorvel-ea" fleet --socket "$socket" --eas 200 --tables 20 --seconds "$seconds" --fail-rate 0.05 \
        --dir "$run" --stop-desk "$(cat "$run/desk.pid")" "${extra[@]}" | tee "$run/fleet.log" || status=$?
    wait "$refFleet" || { echo "the reference's fleet failed:"; tail -5 "$run/reference.log"; status=1; }
    kill -TERM "$ref" 2>/dev/null || true
    wait "$ref" 2>/dev/null || true
    ref=""
    echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "the reference's fleet (100 EAs at the same time):"
    sed -n '/^round trips per message/,$p' "$run/reference.log"
    awk '/^  WM_APP\+/ { if ($NF + 0 > max) { max = $NF + 0; name = $1 " " $2 } }
         END { if (max) printf "longest round trip of the desk: %.1f us (%s)\n", max, name }' "$run/fleet.log"
    printf "desk / reference       p50      p99\n"
    for m in 400 404 500 507; do
        read -r dp50 dp99 < <(figures "$run/fleet.log" "$m")
        read -r rp50 rp99 < <(figures "$run/reference.log" "$m")
        line=$(awk -v a="$dp50" -v b="$rp50" -v c="$dp99" -v d="$rp99" \
            'BEGIN { printf "%.2f %.2f", a / b, c / d }')
        ratios+="$1 $m $line"$'\n'
        printf "  WM_APP+%s       x%-8s x%s\n" "$m" ${line}
    done
    wait "$xvfb" 2>/dev/null || true
    xvfb=""
    [ -s "$run/stderr.log" ] && { echo "desk stderr:"; cat "$run/stderr.log"; }
    rm -rf "$run"
    run=""
    return "$status"
}

overall=0
for r in $(seq 1 "$runs"); do
    measure "$r" || overall=$?
done
if [ "$runs" -gt 1 ]; then
    echo "== median over $runs runs: desk / reference   p50      p99"
    for m in 400 404 500 507; do
        p50=$(printf '%s' "$ratios" | awk -v m="$m" '$2 == m { print $3 }' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
        p99=$(printf '%s' "$ratios" | awk -v m="$m" '$2 == m { print $4 }' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
        printf "  WM_APP+%s       x%-8s x%s\n" "$m" "$p50" "$p99"
    done
fi
exit "$overall"
