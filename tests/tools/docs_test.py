#!/usr/bin/env python3
"""The tool's help, its version and the man pages say the same as the program.

usage: docs_test.py VISTRELLO_TOOL MAN_PAGE_DIR
"""
import os
import re
import subprocess
import sys

tool, man_dir = sys.argv[1], sys.argv[2]
failures = []


def run(*args):
    return subprocess.run([tool, *args], capture_output=True, text=True)


def check(condition, what):
    if not condition:
        failures.append(what)


version = run("--version")
check(version.returncode == 0 and re.fullmatch(r"vistrello-tool \d+\.\d+\.\d+\n", version.stdout),
      f"--version: {version.returncode} {version.stdout!r} {version.stderr!r}")

listing = run("help")
check(listing.returncode == 0, f"help: exit {listing.returncode}")
commands = [m.group(1) for m in re.finditer(r"^  ([a-z][a-z-]*)\b", listing.stdout, re.M)]
check(len(commands) >= 10 and "render" in commands and "help" in commands,
      f"help lists {commands}")
check(run("--help").stdout == listing.stdout, "--help and help differ")

env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="200")


def render(page):
    out = subprocess.run(["man", "--warnings", "-l", os.path.join(man_dir, page)],
                         capture_output=True, text=True, env=env)
    check(out.returncode == 0 and out.stderr == "", f"man {page}: {out.stderr}")
    return out.stdout


tool_page = render("vistrello-tool.1")
section = tool_page.split("\nCOMMANDS\n", 1)[-1].split("\nEXAMPLES\n", 1)[0]
for command in commands:
    if command != "help":
        answer = run("help", command)
        check(answer.returncode == 0 and answer.stdout.startswith(f"usage: vistrello-tool {command}"),
              f"help {command}: {answer.returncode} {answer.stdout!r}")
        own = run(command, "--help")
        check(own.returncode == 0 and own.stdout == answer.stdout, f"{command} --help")
    check(re.search(rf"^       {re.escape(command)}\b", section, re.M) is not None,
          f"the man page has no entry for {command}")
check("--version" in section, "the man page has no entry for --version")
unknown = run("help", "no-such-command")
check(unknown.returncode == 2 and "unknown command 'no-such-command'" in unknown.stderr,
      f"help of an unknown command: {unknown.returncode} {unknown.stderr!r}")

player_page = render("vistrello.1")
check(re.search(r"^       --document FILE", player_page, re.M) is not None,
      "vistrello.1 has no --document entry")

# Every installed program has its page.
setup_page = render("vistrello-xscreensaver-setup.1")
check(re.search(r"^NAME\n +vistrello-xscreensaver-setup - ", setup_page, re.M) is not None
      and "vistrello -root" in setup_page,
      "vistrello-xscreensaver-setup.1 does not say what the script adds")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
