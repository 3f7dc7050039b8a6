#!/usr/bin/env bash
# IPC benchmark: round trips of a no-op command from the page through the
# shell's invoke, on the scheme road and on the script-message road, each
# beside a bare echo on the same road and web view.
#
# Inside a test sandbox (see tests/support/sandbox-run) the platform stand-in
# serves bench/ipc.html cross-origin isolated (COOP and COEP, so the page
# clock is not coarsened), once plain and once under a CSP that blocks the
# ipc scheme, which sends the channel to script messages.
#
# Usage: bench/ipc.sh [-b BUILD_DIR]
#   -b BUILD_DIR  a build made with the test deployment settings (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

build=$root/build
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    -b) build=$(cd "$2" && pwd); shift 2 ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "ipc.sh: unknown argument $1" >&2; exit 64 ;;
  esac
done
bench_bin=$build/bench/lumra_ipc_bench
[ -x "$bench_bin" ] || { echo "ipc.sh: $bench_bin is missing; build the lumra_ipc_bench target" >&2; exit 1; }

# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
enter_sandbox "${args[@]}"
# ---- inside the sandbox from here on ----

start_standin "$(/usr/bin/python3 - "$root/bench/ipc.html" <<'PY'
import json, sys
isolated = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}
locked = dict(isolated, **{"Content-Security-Policy": "connect-src 'self'"})
print(json.dumps({"routes": {"GET /bench/ipc.html": {"file": sys.argv[1], "headers": isolated},
                             "GET /bench/ipc-locked.html": {"file": sys.argv[1], "headers": locked}}}))
PY
)"

timeout 300 "$bench_bin" "https://app.lumra.test/bench/ipc.html?road=scheme" 2>"$work/stderr" >"$work/out" ||
  { echo "ipc.sh: the benchmark did not finish" >&2; cat "$work/stderr" >&2; exit 1; }
/usr/bin/python3 - "$work/out" <<'PY'
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1]) if line.startswith("{")]
print(f"{'road':8} {'who':6} {'calls/s':>8} {'p50 ms':>8} {'p99 ms':>8}   p50 ratio   isolated")
for r in rows:
    if "error" in r:
        print(f"{r['road']:8} error: {r['error']}")
        continue
    for who in ("shell", "bare"):
        s = r[who]
        ratio = f"{r['ratio_p50']:.2f}x" if who == "shell" else ""
        print(f"{r['road']:8} {who:6} {s['per_second']:8d} {s['p50_ms']:8.3f} {s['p99_ms']:8.3f}   {ratio:9}   {r['isolated']}")
PY
