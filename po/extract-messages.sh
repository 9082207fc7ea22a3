#!/bin/sh
# usage: extract-messages.sh SOURCE_DIR OUT.pot VERSION
# Every translatable text of Vistrello into a template: _("...") and N_("...") in the sources
# of the programs and libraries (the top-level folders with a CMakeLists.txt, but not the
# tests, fuzzers and benchmarks), the desktop entries and the software-centre entry.
set -eu
src=$1 out=$2 version=$3
cd "$src"
set -- --package-name=vistrello --package-version="$version" \
  --msgid-bugs-address=https://vistrello.example/issues --from-code=UTF-8 \
  --add-comments=TRANSLATORS: --sort-by-file --add-location=file -o "$out"
list=$(mktemp)
trap 'rm -f "$list"' EXIT
for dir in */; do
  dir=${dir%/}
  case $dir in tests | fuzz | bench) continue ;; esac
  [ -f "$dir/CMakeLists.txt" ] || continue
  find "$dir" -name '*.cpp' -o -name '*.h'
done | LC_ALL=C sort >"$list"
xgettext "$@" --language=C++ --keyword=_ --keyword=N_ --files-from="$list"
xgettext "$@" --join-existing --language=Desktop \
  player/desktop/vistrello-settings.desktop player/desktop/vistrello.desktop
xgettext "$@" --join-existing share/metainfo/org.vistrello.vistrello.metainfo.xml.in
