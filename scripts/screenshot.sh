#!/usr/bin/env bash
# Renews docs/images/admin-panel-trading.png, the picture of the desk trading that README shows:
# a demo of 30 seconds on an X server of its own (scripts/run.sh --demo), its screenshot after
# 20 seconds, the upper part of the screen (the settings bar, the ADMIN PANEL's controls and the
# newest legs of the order grid).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
demo="$(mktemp -d /tmp/quorvel-screenshot-XXXXXX)"
trap 'rm -rf "$demo"' EXIT
# Without a display of the caller's: the demo's own X server, at 1920x1080.
env -u DISPLAY -u WAYLAND_DISPLAY DEMO_DIR="$demo" "$here/scripts/run.sh" --demo --seconds 30 >"$demo.log" 2>&1 ||
    { tail -20 "$demo.log" >&2; rm -f "$demo.log"; exit 1; }
rm -f "$demo.log"
shot=$(ls "$demo"/screenshots/trading-0020s*.png 2>/dev/null | head -1)
[ -n "$shot" ] || { echo "screenshot: the demo took no screenshot at 20 s" >&2; exit 1; }
convert "$shot" -crop 1920x640+0+0 +repage -colors 128 "$here/docs/images/admin-panel-trading.png"
echo "screenshot: docs/images/admin-panel-trading.png from $(basename "$shot")"
