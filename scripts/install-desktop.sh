#!/usr/bin/env bash
# Installs the desktop entry and the icon into the user's applications folder, so that file managers offer
# "Open with Tavu" for the image types Tavu reads. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
exec_path=$(pwd)/build/bin/tavu
mkdir -p "$data_home/applications" "$data_home/icons/hicolor/scalable/apps" "$data_home/icons/hicolor/128x128/apps"
sed "s|@EXEC@|\"$exec_path\"|" resources/app.tavu.Tavu.desktop.in >"$data_home/applications/app.tavu.Tavu.desktop.tmp"
mv "$data_home/applications/app.tavu.Tavu.desktop.tmp" "$data_home/applications/app.tavu.Tavu.desktop"
cp resources/icons/app.tavu.Tavu.svg "$data_home/icons/hicolor/scalable/apps/app.tavu.Tavu.svg"
cp resources/icons/app.tavu.Tavu.png "$data_home/icons/hicolor/128x128/apps/app.tavu.Tavu.png"
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$data_home/applications" || true
fi
