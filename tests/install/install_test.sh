#!/bin/sh
# usage: install_test.sh CMAKE BUILD_DIR SCENE.json
set -eu
cmake=$1 build=$2 scene=$3
dest=$(mktemp -d "${TMPDIR:-/tmp}/vistrello-install-XXXXXX")
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Twice: installing over an earlier install works too.
for round in 1 2; do
  DESTDIR="$dest/root" "$cmake" --install "$build" --prefix /usr >"$dest/install.log" 2>&1 ||
    { cat "$dest/install.log"; fail "cmake --install (round $round)"; }
done
root=$dest/root/usr

for program in vistrello vistrello-tool; do
  [ -x "$root/bin/$program" ] || fail "$program not installed"
  if readelf -S "$root/bin/$program" | grep -Eq '\.symtab|\.debug_'; then
    fail "$program is not stripped"
  fi
done

hack=$root/libexec/xscreensaver/vistrello
if [ -L "$hack" ]; then
  case $(readlink "$hack") in /*) fail "XScreenSaver's vistrello links to an absolute path: $(readlink "$hack")" ;; esac
  [ "$(readlink -f "$hack")" = "$(readlink -f "$root/bin/vistrello")" ] ||
    fail "XScreenSaver's vistrello does not lead to bin/vistrello: $(readlink "$hack")"
else
  [ -f "$hack" ] || fail "no vistrello in XScreenSaver's folder"
fi
"$hack" --version | grep -q '^vistrello [0-9]' || fail "XScreenSaver's vistrello does not run"

for file in share/doc/vistrello/README.md share/doc/vistrello/docs/settings.md \
            share/man/man1/vistrello.1 share/man/man1/vistrello-tool.1 \
            share/xscreensaver/config/vistrello.xml; do
  [ -f "$root/$file" ] || fail "$file not installed"
done

# The stripped tool bundles a scene with the stripped player beside it, and the bundle plays.
"$root/bin/vistrello-tool" --version | grep -q '^vistrello-tool [0-9]' || fail "vistrello-tool does not run"
"$root/bin/vistrello-tool" bundle "$scene" -o "$dest/myscene" || fail "bundle with the installed player"
"$dest/myscene" --version | grep -q '^vistrello [0-9]' || fail "the bundle does not run"
echo "installed into $dest/root: stripped, the XScreenSaver link $(readlink "$hack" || echo '(a file)')"
