#!/usr/bin/env bash
# Sets everything up, builds, and starts Tavu's window. Arguments are passed on (files or folders to add).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  cat >&2 <<'MSG'

Tavu is built (build/bin/tavu), but there is no display to open its window on: neither DISPLAY nor
WAYLAND_DISPLAY is set. Start it from a desktop session, or on a virtual display:

  xvfb-run -a dbus-run-session build/bin/tavu [FILES...]

Every test, including the end-to-end tests of the real window, runs with scripts/test.sh.
MSG
  exit 1
fi
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  echo "No D-Bus session: starting one, so that a second launch reaches this window." >&2
  exec dbus-run-session -- build/bin/tavu "$@"
fi
exec build/bin/tavu "$@"
