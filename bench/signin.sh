#!/usr/bin/env bash
# Sign-in start-up benchmark: what the start-up hand-off costs the user.
#
# Inside a test sandbox (see tests/support/sandbox-run) the platform stand-in
# serves bench/page.html as the panel page and answers the hand-off's refresh
# and ticket requests; its hand-off address sends the window on to the panel
# page. Each round starts lumra-thoughtloft three ways, in turn (every other
# round in reverse order): with a stored record (the full hand-off), with no
# record, and with LUMRA_SHARED_SIGNIN=0. A run lasts from just before the
# process starts to the stand-in's time stamp of the page's /__loaded request.
# Then the hand-off's steps are timed one by one (keyring read, the trust
# store's one reading, refresh, record write, ticket) by bench/handoff_steps.cpp, and the extra page load
# is read from the stand-in's log (hand-off address to panel page request).
#
# Usage: bench/signin.sh [-n ROUNDS] [-w WARMUP] [-b BUILD_DIR]
#   -n ROUNDS     timed rounds (default 21)
#   -w WARMUP     untimed rounds first (default 1)
#   -b BUILD_DIR  a build made with the test deployment settings (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

rounds=21 warmup=1 build=$root/build
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    -n) rounds=$2; shift 2 ;;
    -w) warmup=$2; shift 2 ;;
    -b) build=$(cd "$2" && pwd); shift 2 ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "signin.sh: unknown argument $1" >&2; exit 64 ;;
  esac
done
case "$rounds$warmup" in *[!0-9]*) echo "signin.sh: -n and -w take numbers" >&2; exit 64 ;; esac
[ "$rounds" -ge 1 ] || { echo "signin.sh: -n must be at least 1" >&2; exit 64; }

shell_bin=$build/src/main/lumra-thoughtloft
helper=$build/bench/lumra_bench_handoff
for bin in "$shell_bin" "$helper"; do
  [ -x "$bin" ] || { echo "signin.sh: $bin is missing; build lumra-thoughtloft and lumra_bench_handoff" >&2; exit 1; }
done

# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
enter_sandbox "${args[@]}"
# ---- inside the sandbox from here on ----

start_standin "$(/usr/bin/python3 -c 'import json, sys; print(json.dumps({"routes": {
    "GET /app/thoughtloft": {"file": sys.argv[1]},
    "POST /__loaded": {"status": 204},
    "POST /api/auth/refresh": {"json": {"token": "bench-access-token-0123", "refreshToken": "bench-refresh-token-4567"}},
    "POST /api/sso/ticket": {"json": {"ticket": "bench-ticket-0123456789"}},
    "GET /api/sso/session": {"status": 302, "headers": {"Location": "/app/thoughtloft?standalone=1&sv=1.0.0.17"}}}}))' \
  "$root/bench/page.html")"

# The last hand-off's extra page load: from the request of the hand-off
# address to the request of the panel page it sends the window on to.
last_hop() {
  /usr/bin/python3 - "$work/requests.log" <<'PY'
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
at = max(i for i, r in enumerate(rows) if r["path"] == "/api/sso/session")
nxt = next(r for r in rows[at + 1:] if r["path"] == "/app/thoughtloft" and r["method"] == "GET")
print("%.1f" % ((nxt["t"] - rows[at]["t"]) * 1000))
PY
}

run_one() {  # which [out]
  local out=${2:-$work/$1.ms}
  case "$1" in
    record)
      "$helper" store
      run_once record env -u LUMRA_SHARED_SIGNIN "$shell_bin" >>"$out"
      grep -q "ticket hand-off" "$work/record.log" || { echo "signin.sh: the hand-off did not happen:" >&2; grep lumra-signin "$work/record.log" >&2; exit 1; }
      [ "$out" = /dev/null ] || last_hop >>"$work/hop.ms" ;;
    none)
      "$helper" delete
      run_once none env -u LUMRA_SHARED_SIGNIN "$shell_bin" >>"$out" ;;
    off)
      "$helper" delete
      run_once off env LUMRA_SHARED_SIGNIN=0 "$shell_bin" >>"$out" ;;
  esac
}

for ((i = 0; i < warmup; i++)); do
  for which in record none off; do run_one "$which" /dev/null; done
done
: >"$work/record.ms"; : >"$work/none.ms"; : >"$work/off.ms"; : >"$work/hop.ms"
for ((i = 0; i < rounds; i++)); do
  if [ $((i % 2)) -eq 0 ]; then order=(record none off); else order=(off none record); fi
  for which in "${order[@]}"; do run_one "$which"; done
done
read -r ts kr rf wr tk < <("$helper" steps "$rounds")

read -r rm rmin rmax < <(summary "$work/record.ms")
read -r nm nmin nmax < <(summary "$work/none.ms")
read -r om omin omax < <(summary "$work/off.ms")
read -r hm _ _ < <(summary "$work/hop.ms")
echo "rounds: $rounds, interleaved, after $warmup warm-up round(s); address $url"
printf 'with a record (hand-off): median %7.1f ms  (min %.1f, max %.1f)\n' "$rm" "$rmin" "$rmax"
printf 'no record:                median %7.1f ms  (min %.1f, max %.1f)\n' "$nm" "$nmin" "$nmax"
printf 'LUMRA_SHARED_SIGNIN=0:    median %7.1f ms  (min %.1f, max %.1f)\n' "$om" "$omin" "$omax"
awk -v r="$rm" -v n="$nm" -v o="$om" 'BEGIN {
  a = r / n; b = n / o
  printf "ratio record/no-record: %.3f (goal: at most 1.200)%s\n", a, (a <= 1.20 ? "" : "  -- over the goal")
  printf "ratio no-record/off:    %.3f (goal: at most 1.020)%s\n", b, (b <= 1.02 ? "" : "  -- over the goal")
  printf "added by the hand-off:  %+.1f ms\n", r - n }'
printf 'its steps, one by one (medians): keyring read %.1f ms, trust store (once a process) %.1f ms, refresh %.1f ms, record write %.1f ms, ticket %.1f ms, extra page load %.1f ms\n' \
  "$kr" "$ts" "$rf" "$wr" "$tk" "$hm"
echo "(the hand-off runs while GTK and the web context start, so only what outlasts that start adds to the wait)"
