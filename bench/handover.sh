#!/usr/bin/env bash
# The installer hand-over benchmark inside a test sandbox (private Xvfb,
# hosts file, test CA): bench/handover.sh [-b BUILD_DIR] [MIB...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
if [ "${1:-}" = "-b" ]; then build=$(cd "$2" && pwd); shift 2; fi
export LUMRA_TEST_PKI=${LUMRA_TEST_PKI:-$build/test-pki}
exec "$root/tests/support/sandbox-run" --x11 -- "$build/bench/lumra_handover_bench" "$@"
