#!/usr/bin/env bash
# Sets everything up, builds, and starts Tavu.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cat <<'MSG'

Tavu is built into build/. The desktop window is not built yet, so there is nothing to start: what works so
far is the image library, the backend's commands (tested without a window) and the page's WebAssembly
module (see README.md). To try the library on your own images:

  build/bin/tavu-optimize --format WEBP --quality 75 --out /tmp/tavu-out PICTURE_OR_FOLDER...

Run every test with scripts/test.sh.
MSG
