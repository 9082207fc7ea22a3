#!/usr/bin/env bash
# Builds the Debian package from this clone and checks it with lintian:
#   scripts/package.sh          # -> build-package/vistrello_VERSION_ARCH.deb (and its -dbgsym)
#   sudo apt-get install ./build-package/vistrello_*_*.deb
# The build runs on a copy of the clone's files (tracked and new ones, not build folders), so the
# clone stays clean. PACKAGE_DIR chooses another output folder; JOBS the parallel jobs (all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
out=${PACKAGE_DIR:-build-package}
version=$(dpkg-parsechangelog -S Version)
source_dir="$out/vistrello-$version"
rm -rf "$source_dir"
mkdir -p "$source_dir"
# The clone's files as they are now, committed or not, without what the build made.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar --null -T - -cf - | tar -xf - -C "$source_dir"
rm -f "$out"/vistrello_"$version"_*.deb "$out"/vistrello-dbgsym_"$version"_*.deb \
      "$out"/vistrello_"$version"_*.changes "$out"/vistrello_"$version"_*.buildinfo
options="parallel=${JOBS:-$(nproc)}"
if [ -n "${DEB_BUILD_OPTIONS:-}" ]; then options="$DEB_BUILD_OPTIONS $options"; fi
(cd "$source_dir" && DEB_BUILD_OPTIONS=$options dpkg-buildpackage -us -uc -b)
changes=$(ls "$out"/vistrello_"$version"_*.changes)
echo "== lintian $changes"
lintian --fail-on error,warning --display-info "$changes"
rm -rf "$source_dir"
ls "$out"/*.deb
