#!/usr/bin/env bash
# Builds the application and starts it. Arguments go to the application.
# Deployment settings come from LUMRA_CMAKE_ARGS, e.g.
#   LUMRA_CMAKE_ARGS="-DLUMRA_PANEL_HOST=app.example.org ..." scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# shellcheck disable=SC2086
cmake -S . -B build -G Ninja -DLUMRA_BUILD_TESTS=OFF -DLUMRA_BUILD_BENCH=OFF ${LUMRA_CMAKE_ARGS:-}
cmake --build build -j "$(nproc)" --target lumra-thoughtloft
exec build/src/main/lumra-thoughtloft "$@"
