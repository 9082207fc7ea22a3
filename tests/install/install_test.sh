#!/bin/sh
# usage: install_test.sh CMAKE BUILD_DIR SCENE.json LINKS_TEST.py
set -eu
cmake=$1 build=$2 scene=$3 links_test=$4
dest=$(mktemp -d "${TMPDIR:-/tmp}/vistrello-install-XXXXXX")
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Twice: installing over an earlier install works too.
for round in 1 2; do
  DESTDIR="$dest/root" "$cmake" --install "$build" --prefix /usr >"$dest/install.log" 2>&1 ||
    { cat "$dest/install.log"; fail "cmake --install (round $round)"; }
done
root=$dest/root/usr

for program in vistrello vistrello-tool vistrello-idle; do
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
# xsecurelock takes a saver_* program of its own folder: a relative link to the player.
saver=$root/libexec/xsecurelock/saver_vistrello
[ -L "$saver" ] || fail "no saver_vistrello in xsecurelock's folder"
case $(readlink "$saver") in /*) fail "saver_vistrello links to an absolute path" ;; esac
[ "$(readlink -f "$saver")" = "$(readlink -f "$root/bin/vistrello")" ] ||
  fail "saver_vistrello does not lead to bin/vistrello: $(readlink "$saver")"

# The idle daemon's user service names the daemon of this install's prefix; sway, which
# reaches no graphical-session.target, starts it from its configuration folder.
unit=$root/lib/systemd/user/vistrello-idle.service
[ -f "$unit" ] || fail "vistrello-idle.service not installed"
grep -qx 'ExecStart=/usr/bin/vistrello-idle' "$unit" || fail "the unit's ExecStart: $(grep ExecStart "$unit")"
grep -qx 'WantedBy=graphical-session.target' "$unit" || fail "the unit is not wanted by the session"
grep -q 'systemctl --user -q is-enabled vistrello-idle.service' \
  "$dest/root/etc/sway/config.d/60-vistrello-idle.conf" || fail "sway's snippet not in /etc/sway/config.d"
"$root/bin/vistrello-idle" --version | grep -q '^vistrello-idle [0-9]' || fail "vistrello-idle does not run"
# The live wallpaper's user service, part of the graphical session, names the installed player;
# the configuration dialog links it into graphical-session.target.wants.
unit=$root/lib/systemd/user/vistrello-wallpaper.service
[ -f "$unit" ] || fail "vistrello-wallpaper.service not installed"
grep -qx 'ExecStart=/usr/bin/vistrello --wallpaper' "$unit" ||
  fail "the wallpaper unit's ExecStart: $(grep ExecStart "$unit")"
grep -qx 'WantedBy=graphical-session.target' "$unit" || fail "the wallpaper unit is not wanted by the session"
grep -qx 'PartOf=graphical-session.target' "$unit" || fail "the wallpaper unit is not part of the session"

for file in share/doc/vistrello/README.md share/doc/vistrello/docs/settings.md \
            share/doc/vistrello/docs/screensaver.md share/doc/vistrello/docs/tools.md \
            share/doc/vistrello/docs/scenes.md share/doc/vistrello/docs/development.md \
            share/doc/vistrello/docs/effect-format.md share/doc/vistrello/docs/default-scene.png \
            share/doc/vistrello/docs/screenshots/xscreensaver.png \
            share/man/man1/vistrello.1 share/man/man1/vistrello-tool.1 \
            share/man/man1/vistrello-xscreensaver-setup.1 \
            share/xscreensaver/config/vistrello.xml \
            share/applications/vistrello-settings.desktop share/applications/vistrello.desktop \
            share/icons/hicolor/scalable/apps/vistrello.svg \
            share/icons/hicolor/16x16/apps/vistrello.png share/icons/hicolor/48x48/apps/vistrello.png \
            share/icons/hicolor/256x256/apps/vistrello.png \
            share/metainfo/org.vistrello.vistrello.metainfo.xml \
            share/mime/packages/vistrello-scene.xml share/thumbnailers/vistrello.thumbnailer \
            share/locale/de/LC_MESSAGES/vistrello.mo share/locale/fr/LC_MESSAGES/vistrello.mo; do
  [ -f "$root/$file" ] || fail "$file not installed"
done
# The installed guide holds together: every link of the README and the docs/ pages leads to an
# installed page, heading or picture.
python3 "$links_test" --installed "$root/share/doc/vistrello" || fail "the installed guide has broken links"
# Translated: the menu entry, the software-centre entry, and the installed programs, which
# find the installed catalogues.
for lang in de fr; do
  grep -q "^Name\[$lang\]=" "$root/share/applications/vistrello-settings.desktop" ||
    fail "the settings' desktop entry has no Name[$lang]"
  grep -q "xml:lang=\"$lang\"" "$root/share/metainfo/org.vistrello.vistrello.metainfo.xml" ||
    fail "the metainfo has no $lang text"
done
env LANG=C.UTF-8 LANGUAGE=de LC_MESSAGES= "$root/bin/vistrello-tool" --help | grep -q '^Aufruf: vistrello-tool' ||
  fail "the installed vistrello-tool does not speak German under LANGUAGE=de"
env LANG=C.UTF-8 LANGUAGE=fr LC_MESSAGES= "$root/bin/vistrello" --help | grep -q 'économiseur' ||
  fail "the installed vistrello does not speak French under LANGUAGE=fr"
# Every program in bin/ has its man page.
for program in "$root"/bin/*; do
  [ -f "$root/share/man/man1/$(basename "$program").1" ] || fail "$(basename "$program") has no man page"
done
# The example scenes, one document for each scene of the sources, with its thumbnail (a PNG)
# and its title (one line of text).
scenes=$(dirname "$scene")
for json in "$scenes"/*.json; do
  name=$(basename "$json" .json)
  [ -f "$root/share/vistrello/scenes/$name.vistrello" ] || fail "scene $name.vistrello not installed"
  head -c 8 "$root/share/vistrello/scenes/$name.png" 2>/dev/null | grep -q PNG ||
    fail "scene $name has no thumbnail $name.png"
  [ "$(wc -l <"$root/share/vistrello/scenes/$name.title")" = 1 ] ||
    fail "scene $name has no one-line title $name.title"
done
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$root/share/metainfo/org.vistrello.vistrello.metainfo.xml" \
    >"$dest/appstream.log" 2>&1 || { cat "$dest/appstream.log"; fail "appstreamcli validate"; }
fi

# The thumbnailer names the tool of this install's prefix (/usr), not the configured one.
thumbnailer=$root/share/thumbnailers/vistrello.thumbnailer
grep -qx 'TryExec=/usr/bin/vistrello-tool' "$thumbnailer" ||
  fail "the thumbnailer does not name /usr/bin/vistrello-tool: $(cat "$thumbnailer")"
# File managers know a built scene by its file type, by its name and by its header; the
# thumbnailer's command line, run as they run it, draws its picture.
document=$root/share/vistrello/scenes/$(basename "$scene" .json).vistrello
if command -v update-mime-database >/dev/null && command -v gio >/dev/null; then
  mkdir -p "$dest/data/mime/packages" "$dest/home"
  cp "$root/share/mime/packages/vistrello-scene.xml" "$dest/data/mime/packages/"
  XDG_DATA_DIRS="$dest/data" update-mime-database "$dest/data/mime" || fail "update-mime-database"
  cp "$document" "$dest/scene.vistrello"
  cp "$document" "$dest/unnamed-scene"
  for file in "$dest/scene.vistrello" "$dest/unnamed-scene"; do
    type=$(XDG_DATA_DIRS="$dest/data" XDG_DATA_HOME="$dest/home" gio info -a standard::content-type "$file" |
           sed -n 's/^ *standard::content-type: //p')
    [ "$type" = application/x-vistrello-scene ] || fail "gio info $(basename "$file"): '$type'"
  done
fi
exec_line=$(sed -n 's/^Exec=//p' "$thumbnailer")
command=$(printf '%s\n' "$exec_line" |
  sed "s|^/usr/bin/vistrello-tool|$root/bin/vistrello-tool|; s|%i|$document|; s|%o|$dest/thumbnail.png|; s|%s|128|")
sh -c "$command" || fail "the thumbnailer's command: $command"
[ "$(od -An -c -j1 -N3 "$dest/thumbnail.png" | tr -d ' ')" = PNG ] || fail "the thumbnail is no PNG"
[ "$(od -An -tu1 -j16 -N4 "$dest/thumbnail.png" | tr -s ' ')" = " 0 0 0 128" ] ||
  fail "the thumbnail is not 128 pixels wide"

# The stripped tool bundles a scene with the stripped player beside it, and the bundle plays.
"$root/bin/vistrello-tool" --version | grep -q '^vistrello-tool [0-9]' || fail "vistrello-tool does not run"
"$root/bin/vistrello-tool" bundle "$scene" -o "$dest/myscene" || fail "bundle with the installed player"
"$dest/myscene" --version | grep -q '^vistrello [0-9]' || fail "the bundle does not run"
echo "installed into $dest/root: stripped, the XScreenSaver link $(readlink "$hack" || echo '(a file)')"
