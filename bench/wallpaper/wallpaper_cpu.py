#!/usr/bin/env python3
"""The live wallpaper's CPU: visible at its own pacing, visible at --max-fps 15, covered.

Runs `vistrello --wallpaper` with the built-in scene on a private 1280x720 Xvfb under openbox
(Mesa's software renderer draws it), once per case and round, the cases interleaved so that a
change in the machine's load touches them alike. "Covered" maps a window of the benchmark's
own, full screen through its _NET_WM_STATE, over the wallpaper, and waits until the player
says its frames are held. Each run is left to settle, then the processor time of the player
(all its threads: /proc/PID/stat utime + stime) is measured over a stretch of wall-clock time.
Prints CPU seconds per minute of wall time for each run and the medians.

    bench/wallpaper/wallpaper_cpu.py build/player/vistrello [--seconds 20] [--rounds 3]
"""
import argparse
import ctypes
import ctypes.util
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from player_process import cpu_seconds, start_xvfb  # noqa: E402


def wait_for(condition, limit, what):
    end = time.monotonic() + limit
    while not condition():
        if time.monotonic() > end:
            sys.exit(f"gave up waiting for {what}")
        time.sleep(0.05)


class Xlib:
    """The few Xlib calls the covering window needs, through ctypes."""

    def __init__(self, display):
        path = ctypes.util.find_library("X11")
        if path is None:
            sys.exit("libX11 is not installed")
        x = ctypes.CDLL(path)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                          ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                      ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_void_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        for name in ("XMapWindow", "XDestroyWindow"):
            getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(display.encode())
        if not self.display:
            sys.exit(f"cannot open the display {display}")
        self.root = x.XDefaultRootWindow(self.display)

    def atom(self, name):
        return self.x.XInternAtom(self.display, name.encode(), 0)

    def has_property(self, window, name):
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        self.x.XGetWindowProperty(self.display, window, self.atom(name), 0, 1, 0, 0,
                                  ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count),
                                  ctypes.byref(after), ctypes.byref(data))
        if data:
            self.x.XFree(data)
        return count.value > 0

    def full_screen_window(self):
        """A window that asks to be mapped full screen (the window manager honours the state
        a window has when it is mapped)."""
        window = self.x.XCreateSimpleWindow(self.display, self.root, 0, 0, 400, 300, 0, 0,
                                            0xFFFFFF)
        state = (ctypes.c_ulong * 1)(self.atom("_NET_WM_STATE_FULLSCREEN"))
        self.x.XChangeProperty(self.display, window, self.atom("_NET_WM_STATE"),
                               self.atom("ATOM"), 32, 0, state, 1)
        self.x.XMapWindow(self.display, window)
        self.x.XSync(self.display, 0)
        return window

    def destroy(self, window):
        self.x.XDestroyWindow(self.display, window)
        self.x.XSync(self.display, 0)


def run(player, display, home, case, xlib, settle, seconds):
    name, extra, covered = case
    log = os.path.join(home, "player.txt")
    env = dict(os.environ, DISPLAY=display, HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, "config"), VISTRELLO_DEBUG_OPTIONS="1")
    env.pop("WAYLAND_DISPLAY", None)
    with open(log, "w") as out:
        proc = subprocess.Popen([player, "--wallpaper", *extra], env=env,
                                stdout=subprocess.DEVNULL, stderr=out)
    window = None
    try:
        if covered:
            window = xlib.full_screen_window()

            def held():
                with open(log) as f:
                    return "vistrello: held after" in f.read()

            wait_for(lambda: held() or proc.poll() is not None, 120, "the wallpaper to hold")
        time.sleep(settle)
        if proc.poll() is not None:
            with open(log) as f:
                sys.exit(f"the player ended early ({proc.returncode}), {name}: {f.read()}")
        start_cpu, start = cpu_seconds(proc.pid), time.monotonic()
        time.sleep(seconds)
        used, passed = cpu_seconds(proc.pid) - start_cpu, time.monotonic() - start
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)
        if window is not None:
            xlib.destroy(window)
    return used / passed * 60


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("player")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--settle", type=float, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    server, display = start_xvfb()
    cases = [("visible, default pacing", [], False),
             ("visible, --max-fps 15", ["--max-fps", "15"], False),
             ("covered by a full-screen window", [], True)]
    results = {name: [] for name, _, _ in cases}
    wm = None
    try:
        xlib = Xlib(display)
        with tempfile.TemporaryDirectory() as home:
            wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=display),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(lambda: xlib.has_property(xlib.root, "_NET_SUPPORTING_WM_CHECK") or
                     wm.poll() is not None, 60, "openbox")
            if wm.poll() is not None:
                sys.exit("openbox did not start (scripts/setup.sh installs it)")
            for round_ in range(args.rounds):
                for case in cases:
                    value = run(args.player, display, home, case, xlib, args.settle, args.seconds)
                    results[case[0]].append(value)
                    print(f"round {round_ + 1}, {case[0]}: {value:.2f} CPU s/min", flush=True)
    finally:
        if wm is not None:
            wm.terminate()
            wm.wait()
        server.terminate()
        server.wait()
    for name, values in results.items():
        print(f"median, {name}: {statistics.median(values):.2f} CPU s/min")


if __name__ == "__main__":
    main()
