#!/usr/bin/env bash
# Start-up benchmark: how much time the shell adds to a plain web view.
#
# Inside a test sandbox (private Xvfb, keyring, hosts file and test CA; see
# tests/support/sandbox-run) the platform stand-in serves bench/page.html as
# the panel page; the page POSTs /__loaded on its load event. Runs of
# lumra-thoughtloft and of the plain web-view program on the same address
# alternate (ABBA order); each run is timed from just before the process starts
# to the stand-in's time stamp of that /__loaded request, and the process group
# is killed afterwards. The plain program runs twice a round: with WebKit's
# web-process sandbox on, as the shell runs it, and without. Prints the
# medians and the ratios of the shell to each.
#
# Usage: bench/startup.sh [-n RUNS] [-w WARMUP] [-b BUILD_DIR] [--no-signin]
#   -n RUNS       timed runs of each program (default 15)
#   -w WARMUP     untimed runs of each first (default 1), so both start with warm caches
#   -b BUILD_DIR  a build made with the test deployment settings (default: build)
#   --no-signin   run the shell with LUMRA_SHARED_SIGNIN=0 (no start-up sign-in hand-off)
# Environment: LUMRA_TEST_PKI (the test CA's directory; default BUILD_DIR/test-pki).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

runs=15 warmup=1 build=$root/build signin=1
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs=$2; shift 2 ;;
    -w) warmup=$2; shift 2 ;;
    -b) build=$(cd "$2" && pwd); shift 2 ;;
    --no-signin) signin=0; shift ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "startup.sh: unknown argument $1" >&2; exit 64 ;;
  esac
done
case "$runs$warmup" in *[!0-9]*) echo "startup.sh: -n and -w take numbers" >&2; exit 64 ;; esac
[ "$runs" -ge 1 ] || { echo "startup.sh: -n must be at least 1" >&2; exit 64; }

shell_bin=$build/src/main/lumra-thoughtloft
plain_bin=$build/bench/lumra_plain_webview
[ -x "$plain_bin" ] || { echo "startup.sh: $plain_bin is missing; build the lumra_plain_webview target" >&2; exit 1; }

# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
enter_sandbox "${args[@]}"
# ---- inside the sandbox from here on ----

start_standin "$(/usr/bin/python3 -c 'import json, sys; print(json.dumps({"routes": {
    "GET /app/thoughtloft": {"file": sys.argv[1]},
    "POST /__loaded": {"status": 204}}}))' "$root/bench/page.html")"

have_shell=1
[ -x "$shell_bin" ] || have_shell=0
shell_cmd=(env -u LUMRA_SHARED_SIGNIN "$shell_bin")
[ "$signin" = 1 ] || shell_cmd=(env LUMRA_SHARED_SIGNIN=0 "$shell_bin")
# The plain program gets the renderer settings that the shell defaults for
# itself, so that the comparison measures the shell's own work.
plain_env=(env WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1)
plain_cmd=("${plain_env[@]}" "$plain_bin" --sandbox "$url")
bare_cmd=("${plain_env[@]}" "$plain_bin" "$url")

run_one() {  # which -> appends to its file (or, with -, discards)
  local out=${2:-$work/$1.ms}
  case "$1" in
    plain) run_once plain "${plain_cmd[@]}" >>"$out" ;;
    bare) run_once bare "${bare_cmd[@]}" >>"$out" ;;
    shell) if [ "$have_shell" = 1 ]; then run_once shell "${shell_cmd[@]}" >>"$out"; fi ;;
  esac
}

for ((i = 0; i < warmup; i++)); do
  for which in plain bare shell; do run_one "$which" /dev/null; done
done

: >"$work/plain.ms"
: >"$work/bare.ms"
: >"$work/shell.ms"
for ((i = 0; i < runs; i++)); do
  if [ $((i % 2)) -eq 0 ]; then order=(plain bare shell); else order=(shell bare plain); fi
  for which in "${order[@]}"; do run_one "$which"; done
done

read -r pm pmin pmax < <(summary "$work/plain.ms")
read -r bm bmin bmax < <(summary "$work/bare.ms")
echo "runs: $runs of each, after $warmup warm-up run(s) of each; address $url"
printf 'plain web view:    median %8.1f ms  (min %.1f, max %.1f)\n' "$pm" "$pmin" "$pmax"
printf '  without sandbox: median %8.1f ms  (min %.1f, max %.1f)\n' "$bm" "$bmin" "$bmax"
if [ "$have_shell" = 0 ]; then
  echo "lumra-thoughtloft: not built ($shell_bin); measured the plain side only"
  exit 0
fi
read -r sm smin smax < <(summary "$work/shell.ms")
printf 'lumra-thoughtloft: median %8.1f ms  (min %.1f, max %.1f)%s\n' "$sm" "$smin" "$smax" \
  "$([ "$signin" = 1 ] && echo "" || echo ", shared sign-in off")"
awk -v s="$sm" -v p="$pm" -v b="$bm" 'BEGIN {
  r = s / p
  printf "ratio shell/plain: %.3f (goal: at most 1.020)%s\n", r, (r <= 1.02 ? "" : "  -- over the goal")
  printf "ratio shell/plain without sandbox: %.3f (the sandbox itself: %+.1f ms)\n", s / b, p - b }'
