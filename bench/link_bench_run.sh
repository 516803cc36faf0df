#!/usr/bin/env bash
# The link's load test against one or more desk binaries, interleaved: for each round and each
# desk, a desk of its own (offscreen, a fresh folder, journal on) and `quorvel-ea bench` with the
# given clients, whose echo server is the reference measured in the same seconds. Prints each
# run's desk/echo ratios (p50, p99, throughput) with the load average, then the median of each.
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
cmake --build "$build" --parallel "$(nproc)" --target quorvel-ea >/dev/null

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
        (cd "$run" && XDG_RUNTIME_DIR="$run/xdg" QT_QPA_PLATFORM=offscreen exec ./quorvel >"$run/desk.log" 2>&1) &
        pid=$!
        for _ in $(seq 1 200); do
            XDG_RUNTIME_DIR="$run/xdg" "$build/quorvel-ea" send WM_APP+600 1 0 >/dev/null 2>&1 && break
            sleep 0.05
        done
        load=$(cut -d' ' -f1-3 /proc/loadavg)
        out=$(XDG_RUNTIME_DIR="$run/xdg" "$build/quorvel-ea" bench --clients "$clients" --seconds "$seconds")
        ratio=$(printf '%s\n' "$out" | sed -nE 's/^ratio desk\/echo: p50 ([0-9.]+), p99 ([0-9.]+), throughput ([0-9.]+)/\1 \2 \3/p')
        printf 'round %d, desk %d (%s), load %s\n%s\n' "$r" "$d" "${desks[$d]}" "$load" "$out" | sed 's/^/  /'
        results+="$d $ratio"$'\n'
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        pid=""
        rm -rf "$run"
        run=""
    done
done
echo "median over $rounds rounds, desk/echo ($clients clients, $seconds s):   p50     p99     throughput"
for d in "${!desks[@]}"; do
    med() { printf '%s' "$results" | awk -v d="$d" -v f="$1" '$1 == d { print $f }' | sort -g |
        awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
    printf '  desk %d %-40s x%-7s x%-7s x%s\n' "$d" "(${desks[$d]})" "$(med 2)" "$(med 3)" "$(med 4)"
done
