#!/usr/bin/env bash
# The example EA of docs/protocol.md against the built desk. A desk folder is prepared for two
# EAs with one waiting transaction (an open spread of -15 points, a close spread of 10); the
# desk starts there offscreen with a link of its own. EA 1 quotes 1.10000/1.10002 and EA 2,
# until its leg is open, 20 points higher: the cross spread of -18 points opens the
# transaction (EA 1 buys, EA 2 sells); then both quote alike and it closes. Both EAs must end
# with their leg closed, and the order list the desk saves at its end must hold the transaction
# ended. The code block in docs/protocol.md must be the example's source.
#
#   run_example_ea.sh DESK QUORVEL_EA EXAMPLE_EA EXAMPLE_SOURCE PROTOCOL_MD
set -euo pipefail
desk_bin=$1 ea_tool=$2 example=$3 source=$4 doc=$5

# The doc shows the file whole: the C block after the line naming it.
if ! awk '/<!-- tests\/c\/example_ea.c -->/ {f = 1; next} f && /^```c$/ {b = 1; next}
          b && /^```$/ {exit} b {print}' "$doc" | diff -u "$source" - >&2; then
    echo "run_example_ea: the code in $doc differs from $source" >&2
    exit 1
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-example-XXXXXX")
desk=""
cleanup() {
    [ -z "$desk" ] || kill -KILL "$desk" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

"$ea_tool" prepare "$dir" --eas 2 --transactions 1 >/dev/null
cp "$desk_bin" "$dir/quorvel"
mkdir -m 0700 "$dir/xdg"
export XDG_RUNTIME_DIR="$dir/xdg"
(cd "$dir" && QT_QPA_PLATFORM=offscreen exec ./quorvel >"$dir/desk.log" 2>&1) &
desk=$!
for _ in $(seq 200); do
    "$ea_tool" send WM_APP+600 0 0 >/dev/null 2>&1 && break
    kill -0 "$desk" 2>/dev/null || { cat "$dir/desk.log" >&2; echo "run_example_ea: the desk ended" >&2; exit 1; }
    sleep 0.05
done

socket="$XDG_RUNTIME_DIR/Quorvel/TForm3"
"$example" "$socket" 1 0 &
ea1=$!
"$example" "$socket" 2 20 &
ea2=$!
rc=0
wait "$ea1" || rc=1
wait "$ea2" || rc=1

kill -TERM "$desk"
wait "$desk" || { echo "run_example_ea: the desk ended with exit code $?" >&2; rc=1; }
desk=""
report=$("$ea_tool" check "$dir") || rc=1
echo "$report"
case "$report" in
*"1 transactions: 1 ended"*) ;;
*) echo "run_example_ea: the transaction did not end" >&2; rc=1 ;;
esac
exit "$rc"
