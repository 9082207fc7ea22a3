#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#   FUZZ_BUILD_DIR=DIR              # build folder (default build-fuzz)
# Fuzzer fuzz/<name>/ is seeded from fuzz/corpus/<name>/ (copied, so the
# repository's corpus is never changed); findings go to fuzz/findings/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
# A folder already set up for fuzzing (the sanitized test build of CI is) is
# used as it is; otherwise it is set up for the fuzzers alone.
if ! grep -qs '^VISTRELLO_FUZZ:BOOL=ON' "$build_dir/CMakeCache.txt"; then
  CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVISTRELLO_FUZZ=ON -DVISTRELLO_TESTS=OFF -DVISTRELLO_BENCH=OFF >/dev/null
fi
cmake --build "$build_dir" --target fuzzers

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for dir in fuzz/*/; do
    name=$(basename "$dir")
    [ "$name" = corpus ] || [ "$name" = findings ] || targets+=("$name")
  done
fi

status=0
for name in "${targets[@]}"; do
  exe=$(find "$build_dir/fuzz/$name" -maxdepth 1 -type f -executable -name 'fuzz_*' | head -n 1)
  if [ -z "$exe" ]; then
    echo "fuzz: no fuzzer built for $name" >&2
    status=1
    continue
  fi
  work=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
  mkdir -p "fuzz/findings/$name"
  # A hang is an input that takes longer than this. The resource section turns
  # pictures into textures: one within the size limits legitimately takes
  # seconds to scale under the sanitizers and coverage instrumentation.
  unit_timeout=10
  [ "$name" = resources ] && unit_timeout=30
  echo "fuzz: $name for ${seconds}s"
  if ! "$exe" "$work" -max_total_time="$seconds" -timeout="$unit_timeout" -rss_limit_mb=2048 \
       -artifact_prefix="fuzz/findings/$name/" -print_final_stats=1 2>"$work.log"; then
    tail -n 60 "$work.log" >&2
    echo "fuzz: $name FOUND A FAILURE (artifacts in fuzz/findings/$name/)" >&2
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done [0-9]+ runs' "$work.log" | tail -n 2
  fi
  rm -rf "$work" "$work.log"
done
exit $status
