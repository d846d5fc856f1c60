#!/usr/bin/env bash
# End-to-end tests of the real application under Xvfb, driven through WebKitGTK's WebDriver. Installs the
# test client (npm ci) when its lock file changed; each test starts its own display, D-Bus session and XDG
# directories. Screenshots land in build/e2e-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in Xvfb dbus-run-session WebKitWebDriver xdotool gapplication import node npm; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 1; }
done
[[ -x build/bin/tavu && -x build/bin/tavu-placeholder && -x build/bin/tavu-e2e-x11 ]] || { echo "build/bin/tavu is not built: run scripts/setup.sh" >&2; exit 1; }
if ! cmp -s e2e/package-lock.json e2e/node_modules/.tavu-installed-lock; then
  (cd e2e && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.tavu-installed-lock)
fi
mkdir -p build/e2e-artifacts
cd e2e
node --test --test-concurrency="${TAVU_E2E_JOBS:-3}" tests/
