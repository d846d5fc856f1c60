#!/usr/bin/env bash
# Turns a fresh Debian 12 machine into a build machine and builds everything into build/.
# Idempotent: packages and dependencies already in place are left alone, the build is incremental.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build-mozjpeg.sh
cmake --preset release >/dev/null
cmake --build --preset release
bash scripts/install-desktop.sh
