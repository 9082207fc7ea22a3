#!/usr/bin/env bash
# Installs the dependencies, builds Vistrello and shows its built-in document.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build

player=build/shell/vistrello
if [ -x "$player" ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$player" /t
  fi
  out=${OUT_DIR:-frames}
  build/tools/vistrello-tool render --frames 120 --out "$out"
  exit 0
fi

# The player program itself is not part of this build yet: show what the
# built-in document holds, and the graphics layer's self-test sheet.
build/tools/vistrello-tool inspect
out=${OUT_DIR:-frames}
build/tools/vistrello-tool gfx-selftest --out "$out"
