# Sourced by the benchmark drivers. `bench_sandboxed BUILD_DIR SCRIPT ARGS...`
# re-runs SCRIPT inside a test sandbox (private Xvfb, keyring, hosts file and
# test CA; see tests/support/sandbox-run) and returns only once inside it,
# with `work` a scratch directory removed on exit. `bench_standin PLAN LOG`
# then starts the platform stand-in on that plan and waits until it listens.
bench_sandboxed() {
  local build=$1 script=$2
  shift 2
  if [ -z "${LUMRA_BENCH_INSIDE:-}" ]; then
    export LUMRA_TEST_PKI=${LUMRA_TEST_PKI:-$build/test-pki}
    exec "$root/tests/support/sandbox-run" --x11 -- env LUMRA_BENCH_INSIDE=1 "$script" "$@"
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/lumra-bench.XXXXXX")
  standin_pid=
  trap bench_cleanup EXIT
}

bench_cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$work"
}

bench_standin() {
  /usr/bin/python3 "$root/tests/support/platform_standin.py" --plan "$1" --log "$2" --ready "$work/ready" &
  standin_pid=$!
  for _ in $(seq 200); do [ -e "$work/ready" ] && break; sleep 0.05; done
  [ -e "$work/ready" ] || { echo "$(basename "$0"): the platform stand-in did not start" >&2; exit 1; }
}
