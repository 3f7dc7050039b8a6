#!/usr/bin/env bash
# Shows the application working against the loopback stand-in for the
# platform: builds it with the test deployment settings (panel host
# app.lumra.test), then starts it in a private sandbox whose hosts file and
# trust store know the stand-in. With a display the window appears there;
# without one it runs under Xvfb and a screenshot is written.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-test -G Ninja -C cmake/test-settings.cmake >/dev/null
cmake --build build-test -j "$(nproc)" --target lumra-thoughtloft

root=$(pwd)
shot=$root/build-test/demo-screenshot.png
display=--x11
[ -n "${DISPLAY:-}" ] && display=--host-display

LUMRA_TEST_PKI=$root/build-test/test-pki exec tests/support/sandbox-run "$display" -- bash -c '
  set -euo pipefail
  root=$1 shot=$2 display=$3
  printf "{\"routes\":{\"GET /app/thoughtloft\":{\"file\":\"%s\"}}}" "$root/scripts/demo/thoughtloft.html" >"$TMPDIR/plan.json"
  /usr/bin/python3 "$root/tests/support/platform_standin.py" --plan "$TMPDIR/plan.json" --log "$TMPDIR/log.jsonl" --ready "$TMPDIR/ready" &
  standin=$!
  trap "kill $standin 2>/dev/null" EXIT
  for _ in $(seq 200); do [ -e "$TMPDIR/ready" ] && break; sleep 0.05; done
  [ -e "$TMPDIR/ready" ] || { echo "demo: the platform stand-in did not start" >&2; exit 1; }
  if [ "$display" = --x11 ]; then
    "$root/build-test/src/main/lumra-thoughtloft" & app=$!
    sleep 4
    import -window root "$shot"
    kill "$app"
    echo "screenshot: $shot"
  else
    "$root/build-test/src/main/lumra-thoughtloft"
  fi
' demo "$root" "$shot" "$display"
