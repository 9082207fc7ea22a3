#!/usr/bin/env bash
# Installs every Debian package Vistrello needs to build, test, benchmark and fuzz.
# Idempotent; run as root (or through sudo) on Debian 12.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-dev
  # tests and benchmarks; Xvfb for the tests of the player in real windows
  libgtest-dev libgmock-dev libbenchmark-dev xvfb
  # graphics: OpenGL through libepoxy, EGL surfaceless (Mesa llvmpipe), SDL2 windows
  libepoxy-dev libegl-dev libegl1-mesa-dev libgl1-mesa-dri libgles-dev mesa-utils-bin
  libsdl2-dev libx11-dev libxrandr-dev
  # pictures (libjpeg-turbo and libpng decode JPEG and PNG, libpng writes the tool's frames;
  # ImageMagick writes test pictures), meshes, fonts
  libjpeg62-turbo-dev libpng-dev imagemagick libstb-dev libassimp-dev libfreetype-dev
  libfontconfig-dev fonts-dejavu-core
  # text shaping and bidirectional order; the colour emoji face and pango-view of the text tests
  libharfbuzz-dev libfribidi-dev fonts-noto-color-emoji pango1.0-tools
  # sound; sox makes the tests' WAV files in the forms other tools write
  libopenal-dev libmpg123-dev libsamplerate0-dev sox
  # dialogs
  libgtk-3-dev
  # JSON for inspect/build
  nlohmann-json3-dev
  # asset generation (lame encodes our own sounds to MP3)
  python3 lame
  # desktop integration tests: the XScreenSaver daemon, a private D-Bus bus
  xscreensaver dbus-daemon
  # bench/peer/: XScreenSaver's glslideshow, the saver Vistrello is measured against
  xscreensaver-gl
  # scene tools: the JSON Schema validator and the file-type database of the tests
  python3-jsonschema shared-mime-info
  # the man pages' test renders them
  man-db
  # the Debian package: its build, its check, the software-centre entry's check, the icon's
  # PNG sizes (assets/icon/render-png.sh), the desktop entries' check, the file type's check
  debhelper dpkg-dev lintian appstream librsvg2-bin desktop-file-utils libglib2.0-bin
  # several monitors: Xorg with its dummy video driver, and xrandr to turn on a second output
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  # translations: xgettext, msgfmt and msgmerge (po/), and the German locale the dialogs'
  # language test runs in
  gettext locales
  # the idle daemon: X11's MIT-SCREEN-SAVER extension; its tests' input through XTest
  libxss-dev libxtst-dev
  # Wayland: the client library, wayland-egl and wayland-scanner; the protocol descriptions
  # (xdg-shell and ext-idle-notify; wlr-layer-shell and wlr-foreign-toplevel-management in the
  # Rust crate's wlr-protocols folder; KDE's idle); the tests' headless sway, its screenshots
  # (grim), its virtual keyboard (wtype) and a window on it (foot)
  libwayland-dev wayland-protocols librust-wayland-protocols-dev plasma-wayland-protocols
  sway grim wtype foot
  # the live wallpaper's tests: a window manager that follows EWMH
  openbox
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The German locale of the dialogs' language test (without it that test runs under
# LANGUAGE=de only).
german_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    $SUDO locale-gen
  fi
}

if [ "${#missing[@]}" -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages already installed"
  german_locale
  exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
echo "setup: done"
german_locale
