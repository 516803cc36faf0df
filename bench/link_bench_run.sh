#!/usr/bin/env bash
# The link's load test against one or more desk binaries, interleaved: for each round and each
# desk, a desk of its own (offscreen, a fresh folder, journal on) and `quorvel-ea bench` with the
# given clients, then the same load against the reference server (quorvel-reference: the same
# records answered at once on one thread) measured right after. The servers run on processors
# 2 and up and the clients on 0 and 1, so that every wake-up crosses processors in both: on a
# virtual machine a wake-up on the same processor can be ten times as fast, and a figure would
# say more of where the scheduler put the threads than of the server. Prints each run's
# desk/reference ratios (p50, p99, throughput) with the load average, then the median of each.
#
#   bench/link_bench_run.sh [--clients N] [--seconds S] [--rounds R] DESK [DESK ...]
#
# quorvel-ea comes from build-fleet-release/ (BUILD_DIR names another folder), built if needed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build-fleet-release}"
clients=1
seconds=5
rounds=3
desks=()
while [ $# -gt 0 ]; do
    case "$1" in
    --clients) clients="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    *) desks+=("$1"); shift ;;
    esac
done
[ ${#desks[@]} -gt 0 ] || { echo "usage: $0 [--clients N] [--seconds S] [--rounds R] DESK [DESK ...]" >&2; exit 2; }
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target quorvel-ea quorvel-reference >/dev/null
servers="2-$(($(nproc) - 1))"
clients_cpus="0,1"
# "p50 p99 throughput" of a bench run's desk line.
figures() { sed -nE 's/^desk +messages [0-9]+ in [0-9.]+ s: ([0-9]+) msg\/s.*p50 ([0-9.]+) us, p99 ([0-9.]+) us.*/\2 \3 \1/p'; }

run=""
pid=""
cleanup() {
    local rc=$?
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    [ -n "$run" ] && rm -rf "$run"
    exit "$rc"
}
trap cleanup EXIT
results=""
for r in $(seq 1 "$rounds"); do
    for d in "${!desks[@]}"; do
        run="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-linkbench-XXXXXX")"
        mkdir -p "$run/xdg"
        chmod 700 "$run/xdg"
        cp "${desks[$d]}" "$run/quorvel"
        (cd "$run" && XDG_RUNTIME_DIR="$run/xdg" QT_QPA_PLATFORM=offscreen exec taskset -c "$servers" ./quorvel \
            >"$run/desk.log" 2>&1) &
        pid=$!
        for _ in $(seq 1 200); do
            XDG_RUNTIME_DIR="$run/xdg" "$build/quorvel-ea" send WM_APP+600 1 0 >/dev/null 2>&1 && break
            sleep 0.05
        done
        load=$(cut -d' ' -f1-3 /proc/loadavg)
        desk=$(XDG_RUNTIME_DIR="$run/xdg" taskset -c "$clients_cpus" "$build/quorvel-ea" bench --clients "$clients" \
            --seconds "$seconds" --no-echo | figures)
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        taskset -c "$servers" "$build/quorvel-reference" --socket "$run/reference" >"$run/reference.log" &
        pid=$!
        for _ in $(seq 1 100); do grep -q ready "$run/reference.log" 2>/dev/null && break; sleep 0.05; done
        ref=$(taskset -c "$clients_cpus" "$build/quorvel-ea" bench --socket "$run/reference" --clients "$clients" \
            --seconds "$seconds" --no-echo | figures)
        ratio=$(awk -v d="$desk" -v r="$ref" 'BEGIN { split(d, a); split(r, b);
            printf "%.2f %.2f %.2f", a[1] / b[1], a[2] / b[2], a[3] / b[3] }')
        printf '  round %d, desk %d (%s), load %s: desk p50/p99/msgs %s; reference %s; ratio %s\n' "$r" "$d" \
            "${desks[$d]}" "$load" "$desk" "$ref" "$ratio"
        results+="$d $ratio"$'\n'
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        pid=""
        rm -rf "$run"
        run=""
    done
done
echo "median over $rounds rounds, desk/reference ($clients clients, $seconds s):   p50     p99     throughput"
for d in "${!desks[@]}"; do
    med() { printf '%s' "$results" | awk -v d="$d" -v f="$1" '$1 == d { print $f }' | sort -g |
        awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
    printf '  desk %d %-40s x%-7s x%-7s x%s\n' "$d" "(${desks[$d]})" "$(med 2)" "$(med 3)" "$(med 4)"
done
