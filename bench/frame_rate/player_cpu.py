#!/usr/bin/env python3
"""The player's CPU at its own pacing and at --max-fps 15.

Runs `vistrello /s` with the built-in scene full screen on a private 1280x720 Xvfb (Mesa's
software renderer draws it), once per setting and round, the settings interleaved so that a
change in the machine's load touches both alike. Each run is left to settle, then the
processor time of the player (all its threads: /proc/PID/stat utime + stime) is measured over
a stretch of wall-clock time. Prints CPU seconds per minute of each run, the medians and their
ratio.

    bench/frame_rate/player_cpu.py build/player/vistrello [--seconds 20] [--rounds 3]
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from player_process import cpu_seconds, start_xvfb  # noqa: E402


def run(player, display, config, extra, settle, seconds):
    env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=config)
    env.pop("WAYLAND_DISPLAY", None)
    proc = subprocess.Popen([player, *extra, "/s"], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)
        if proc.poll() is not None:
            sys.exit(f"the player ended early ({proc.returncode}): {' '.join(extra)}")
        start_cpu, start = cpu_seconds(proc.pid), time.monotonic()
        time.sleep(seconds)
        used, passed = cpu_seconds(proc.pid) - start_cpu, time.monotonic() - start
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)
    return used / passed * 60


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("player")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--settle", type=float, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    server, display = start_xvfb()
    settings = [("default pacing", []), ("--max-fps 15", ["--max-fps", "15"])]
    results = {name: [] for name, _ in settings}
    try:
        with tempfile.TemporaryDirectory() as config:
            for round_ in range(args.rounds):
                for name, extra in settings:
                    value = run(args.player, display, config, extra, args.settle, args.seconds)
                    results[name].append(value)
                    print(f"round {round_ + 1}, {name}: {value:.1f} CPU s/min", flush=True)
    finally:
        server.terminate()
        server.wait()
    medians = {name: statistics.median(values) for name, values in results.items()}
    for name, value in medians.items():
        print(f"median, {name}: {value:.1f} CPU s/min")
    print(f"ratio default / --max-fps 15: {medians['default pacing'] / medians['--max-fps 15']:.2f}")


if __name__ == "__main__":
    main()
