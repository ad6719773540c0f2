#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DKESTRINE_BUILD_TESTS=ON
ctest --test-dir build --output-on-failure -j2 --timeout 300
