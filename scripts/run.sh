#!/usr/bin/env bash
# Sets everything up, builds, and starts Tavu.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cat <<'MSG'
Tavu is built into build/. The desktop window is not built yet; what works so far is the image library
and its shared types (see README.md). Run the tests with scripts/test.sh.
MSG
