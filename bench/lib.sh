# Shared by the benchmark drivers (sourced): the way into a test sandbox,
# the platform stand-in, one timed start of a program, and the summary of a
# list of figures. Expects $root and $build; sets $work and $standin_pid.

# enter_sandbox ARG... : outside the sandbox, runs the calling driver again
# inside one with ARG...; inside, makes the work directory.
enter_sandbox() {
  if [ -z "${LUMRA_BENCH_INSIDE:-}" ]; then
    export LUMRA_TEST_PKI=${LUMRA_TEST_PKI:-$build/test-pki}
    exec "$root/tests/support/sandbox-run" --x11 -- env LUMRA_BENCH_INSIDE=1 "$0" "$@"
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/lumra-bench.XXXXXX")
  trap 'stop_standin; rm -rf "$work"' EXIT
}

url="https://app.lumra.test/app/thoughtloft?standalone=1&sv=1.0.0.17"

# start_standin PLAN_JSON : serves the plan (the stand-in's JSON plan form).
start_standin() {
  printf '%s' "$1" >"$work/plan.json"
  /usr/bin/python3 "$root/tests/support/platform_standin.py" \
    --plan "$work/plan.json" --log "$work/requests.log" --ready "$work/ready" &
  standin_pid=$!
  for _ in $(seq 200); do [ -e "$work/ready" ] && break; sleep 0.05; done
  [ -e "$work/ready" ] || { echo "bench: the platform stand-in did not start" >&2; exit 1; }
}

stop_standin() {
  [ -n "${standin_pid:-}" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  return 0
}

loaded_count() { grep -c '"path": "/__loaded"' "$work/requests.log" || true; }

# run_once NAME CMD... : prints the milliseconds from start to the page's load.
run_once() {
  local name=$1; shift
  local before t0 t1 pid deadline
  before=$(loaded_count)
  t0=$EPOCHREALTIME
  setsid "$@" >"$work/$name.log" 2>&1 &
  pid=$!
  deadline=$((SECONDS + 30))
  while [ "$(loaded_count)" -le "$before" ]; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "bench: $name never loaded the page; its output:" >&2
      tail -n 20 "$work/$name.log" >&2
      kill -KILL -- "-$pid" 2>/dev/null || true
      exit 1
    fi
    sleep 0.01
  done
  t1=$(grep '"path": "/__loaded"' "$work/requests.log" | sed -n "$((before + 1))"'s/.*"t": \([0-9.e+-]*\)}$/\1/p')
  kill -TERM -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill -KILL -- "-$pid" 2>/dev/null || true  # whatever of its group outlived it
  awk -v a="${t0/,/.}" -v b="$t1" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'
}

summary() {  # file -> "median min max"
  sort -n "$1" | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.1f %.1f %.1f\n", m, v[1], v[NR] }'
}
