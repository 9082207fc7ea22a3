#!/usr/bin/env bash
# Vistrello beside XScreenSaver's glslideshow, measured the same way: under a private Xvfb
# each saver draws into the same 1280x720 window, one after the other, in interleaved
# rounds; frames are counted at the buffer swap (swap_count.c, loaded with LD_PRELOAD
# into both) and CPU is read from /proc/PID/stat (user + system, with reaped children).
# Prints, per subject, frames per second, CPU per frame and per minute, the X server's CPU
# per frame (not in the ratios), and the ratios to glslideshow, over all rounds and round by
# round.
#
#   bench/peer/run.sh [BUILD_DIR]        (BUILD_DIR: the CMake build, default ./build)
#
# Settings, from the environment:
#   PEER_ROUNDS=3     interleaved rounds
#   PEER_SECONDS=10   seconds measured per subject and round
#   PEER_WARMUP=3     seconds played after the first frame before measuring
#   PEER_CORES=2      CPUs the savers run on (taskset), and llvmpipe's threads; 0: all
#   PEER_SCENES="plain default flame glassball leaves"
#                     Vistrello's subjects: plain (a slide with a plain light and no
#                     layers), default (the built-in scene) or the name of an example
#                     scene of assets/scenes
#   PEER_SIZE=1280x720
#
# glslideshow shows pictures of our own scenes, rendered at the window's size by
# `vistrello-tool render` into a private folder. Where a part is missing the script says
# which and how to get it, and exits with status 77 (skipped).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" 2>/dev/null && pwd || echo "${1:-$source_dir/build}")
rounds=${PEER_ROUNDS:-3}
seconds=${PEER_SECONDS:-10}
warmup=${PEER_WARMUP:-3}
cores=${PEER_CORES:-2}
scenes=${PEER_SCENES:-plain default flame glassball leaves}
size=${PEER_SIZE:-1280x720}
width=${size%x*}
height=${size#*x}
glslideshow=/usr/libexec/xscreensaver/glslideshow

skip() {
  echo "bench/peer: skipped: $*" >&2
  exit 77
}

command -v Xvfb >/dev/null || skip "Xvfb is missing (Debian package xvfb; bash scripts/setup.sh)"
[ -x "$glslideshow" ] ||
  skip "$glslideshow is missing (Debian package xscreensaver-gl; bash scripts/setup.sh)"
[ -x /usr/libexec/xscreensaver/xscreensaver-getimage ] ||
  skip "xscreensaver-getimage is missing (Debian package xscreensaver-data)"
command -v cc >/dev/null || skip "no C compiler (cc) for the swap counter (build-essential)"
[ -x "$build_dir/player/vistrello" ] ||
  skip "$build_dir/player/vistrello is missing: build first (cmake --build $build_dir)"
[ -x "$build_dir/tools/vistrello-tool" ] ||
  skip "$build_dir/tools/vistrello-tool is missing: build first (cmake --build $build_dir)"
if [ "$cores" != 0 ] && ! command -v taskset >/dev/null; then
  skip "taskset is missing (Debian package util-linux), or run with PEER_CORES=0"
fi
for scene in $scenes; do
  case $scene in
    plain | default) ;;
    *) [ -f "$source_dir/assets/scenes/$scene.json" ] ||
      skip "no scene $scene: assets/scenes/$scene.json does not exist" ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vistrello-peer-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cc -O2 -shared -fPIC -o "$work/swap_count.so" "$here/swap_count.c" -ldl ||
  skip "the swap counter does not build"
cc -O2 -o "$work/peer_window" "$here/peer_window.c" -lX11 ||
  skip "the window program does not build (libx11-dev)"

# A private X server on a free display.
Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb=$!
pids+=("$xvfb")
display=""
for _ in $(seq 100); do
  display=$(tr -dc 0-9 <"$work/display")
  [ -n "$display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
[ -n "$display" ] || skip "Xvfb did not start: $(tail -1 "$work/xvfb.log")"
export DISPLAY=":$display"

tool="$build_dir/tools/vistrello-tool"
player="$build_dir/player/vistrello"

# Vistrello's documents, and glslideshow's pictures: frames of our scenes at the window's size.
mkdir -p "$work/pictures" "$work/home"
"$tool" build "$here/plain_slide.json" -o "$work/plain.dds" >/dev/null
for scene in $scenes; do
  case $scene in
    plain | default) ;;
    *) "$tool" build "$source_dir/assets/scenes/$scene.json" -o "$work/$scene.dds" >/dev/null ;;
  esac
done
for picture in default leaves flame glassball lake butterflies; do
  document=()
  if [ "$picture" != default ]; then
    "$tool" build "$source_dir/assets/scenes/$picture.json" -o "$work/picture.dds" >/dev/null
    document=("$work/picture.dds")
  fi
  "$tool" render "${document[@]}" --size "$size" --start 3 --frames 1 \
    --out "$work/render-$picture" >/dev/null
  mv "$work/render-$picture/frame-000090.png" "$work/pictures/$picture.png"
done
cat >"$work/home/.xscreensaver" <<EOF
imageDirectory: $work/pictures
grabDesktopImages: False
grabVideoFrames: False
chooseRandomImages: True
EOF

clock_ticks=$(getconf CLK_TCK)
pin=()
if [ "$cores" != 0 ]; then
  allowed=$(taskset -pc $$ | sed 's/.*: //')
  first=$(python3 - "$allowed" "$cores" <<'EOF'
import sys
cpus = []
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    cpus += range(int(a), int(b or a) + 1)
print(",".join(map(str, cpus[: int(sys.argv[2])])))
EOF
)
  pin=(taskset -c "$first")
  export LP_NUM_THREADS=$cores
fi

# user + system time of a process and of its reaped children, in clock ticks
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo $((${12} + ${13} + ${14} + ${15}))
}
frames_of() { od -An -tu8 -N8 "$1" | tr -d ' '; }
now() { date +%s.%N; }

results="$work/results.txt"
: >"$results"

# measure NAME: one subject's run in a fresh window; NAME is glslideshow, or one of
# Vistrello's scenes
measure() {
  local name=$1
  local counter="$work/count-$name"
  head -c 8 /dev/zero >"$counter"
  "$work/peer_window" "$width" "$height" >"$work/window.txt" &
  local window_pid=$!
  pids+=("$window_pid")
  local window=""
  for _ in $(seq 100); do
    window=$(cat "$work/window.txt")
    [ -n "$window" ] && break
    sleep 0.05
  done
  [ -n "$window" ] || { echo "bench/peer: no window on $DISPLAY" >&2; exit 1; }
  local saver
  case $name in
    glslideshow) saver=("$glslideshow" -window-id "$window") ;;
    # inside the window, as XScreenSaver runs a saver
    default) saver=("$player" -root) ;;
    *) saver=("$player" -root --document "$work/$name.dds") ;;
  esac
  env HOME="$work/home" PATH="/usr/libexec/xscreensaver:$PATH" XSCREENSAVER_WINDOW="$window" \
    PEER_SWAP_COUNTER="$counter" LD_PRELOAD="$work/swap_count.so" \
    "${pin[@]}" "${saver[@]}" >"$work/$name.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  local waited=0
  while [ "$(frames_of "$counter")" = 0 ]; do
    kill -0 "$pid" 2>/dev/null || {
      echo "bench/peer: $name stopped before drawing a frame:" >&2
      tail -5 "$work/$name.log" >&2
      exit 1
    }
    waited=$((waited + 1))
    [ "$waited" -lt 600 ] || { echo "bench/peer: $name drew no frame in 60 s" >&2; exit 1; }
    sleep 0.1
  done
  sleep "$warmup"
  local f0 c0 x0 t0 f1 c1 x1 t1
  f0=$(frames_of "$counter") c0=$(cpu_ticks "$pid") x0=$(cpu_ticks "$xvfb") t0=$(now)
  sleep "$seconds"
  f1=$(frames_of "$counter") c1=$(cpu_ticks "$pid") x1=$(cpu_ticks "$xvfb") t1=$(now)
  kill "$pid" "$window_pid" 2>/dev/null || true
  wait "$pid" "$window_pid" 2>/dev/null || true
  echo "$name $((f1 - f0)) $((c1 - c0)) $((x1 - x0)) $t0 $t1" >>"$results"
}

echo "bench/peer: $rounds rounds of ${seconds} s at $size on $DISPLAY," \
  "${cores/#0/all} cores (llvmpipe), $(nproc) online, load $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
  echo "bench/peer: round $round/$rounds" >&2
  measure glslideshow
  for scene in $scenes; do measure "$scene"; done
done

python3 - "$results" "$clock_ticks" <<'EOF'
import sys
from collections import OrderedDict
ticks = float(sys.argv[2])
runs = OrderedDict()
for line in open(sys.argv[1]):
    name, frames, cpu, xcpu, t0, t1 = line.split()
    runs.setdefault(name, []).append((int(frames), int(cpu) / ticks, int(xcpu) / ticks,
                                      float(t1) - float(t0)))
def totals(name):
    r = runs[name]
    frames = sum(x[0] for x in r)
    cpu, xcpu, wall = (sum(x[i] for x in r) for i in (1, 2, 3))
    return frames, cpu, xcpu, wall
base = totals("glslideshow")
base_frame = base[1] / max(base[0], 1)
base_minute = base[1] / base[3] * 60
print(f"{'subject':<12} {'fps':>6} {'CPU ms/frame':>13} {'CPU s/min':>10} "
      f"{'X ms/frame':>11} {'per frame':>10} {'per minute':>11}  (ratios to glslideshow)")
for name in runs:
    frames, cpu, xcpu, wall = totals(name)
    per_frame = cpu / max(frames, 1)
    per_minute = cpu / wall * 60
    print(f"{name:<12} {frames / wall:6.1f} {per_frame * 1000:13.2f} {per_minute:10.2f} "
          f"{xcpu / max(frames, 1) * 1000:11.2f} {per_frame / base_frame:9.2f}x "
          f"{per_minute / base_minute:10.2f}x")
# The spread: each round's CPU per frame against glslideshow's in the same round.
print("CPU per frame against glslideshow, round by round:")
for name in runs:
    if name == "glslideshow":
        continue
    ratios = []
    for ours, theirs in zip(runs[name], runs["glslideshow"]):
        ratios.append((ours[1] / max(ours[0], 1)) / max(theirs[1] / max(theirs[0], 1), 1e-9))
    print(f"  {name:<12} " + " ".join(f"{r:.2f}x" for r in ratios))
EOF
