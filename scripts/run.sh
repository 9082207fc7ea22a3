#!/usr/bin/env bash
# Installs the dependencies, builds Vistrello and shows its built-in document:
# in the test window where there is a display, else as PNG frames.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/player/vistrello /t
fi

out=${OUT_DIR:-frames}
echo "No display: rendering the built-in document headless."
build/tools/vistrello-tool render --frames 120 --out "$out" --audio "$out/sound.wav"
build/tools/vistrello-tool gfx-selftest --out "$out"
echo "Frames are in $out/ (frame-000000.png ...), their sound in $out/sound.wav; the graphics self-test sheet is $out/gfx-selftest.png."
