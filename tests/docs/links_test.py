#!/usr/bin/env python3
"""The user guide holds together: the README is a short front door, every page in docs/ is
reached from it, and every link and picture of the README and the docs/ pages leads to a file
(and heading) that is installed with them.

usage: links_test.py SOURCE_DIR
       links_test.py --installed DOC_DIR   (an installed share/doc/vistrello: links and pages only)
"""
import os
import re
import sys

installed = sys.argv[1] == "--installed"
source = os.path.realpath(sys.argv[-1])
readme = os.path.join(source, "README.md")
docs = os.path.join(source, "docs")
pages = [readme] + sorted(os.path.join(docs, name) for name in os.listdir(docs)
                          if name.endswith(".md"))
failures = []

# The README is read in minutes: a few screens, the reference being in docs/.
README_MAX_LINES = 220


def check(condition, what):
    if not condition:
        failures.append(what)


def text_of(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def without_code(text):
    """The text outside fenced code blocks and inline code, where links are links."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
    return re.sub(r"`[^`\n]*`", "", text)


def anchors(path):
    """GitHub's anchors of a page's headings: lower case, punctuation dropped, spaces to
    hyphens, repeated ones numbered."""
    seen = {}
    result = set()
    for match in re.finditer(r"^#{1,6} +(.*?) *$", re.sub(r"^```.*?^```", "", text_of(path),
                                                          flags=re.M | re.S), re.M):
        slug = re.sub(r"[^\w\- ]", "", match.group(1).lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


# Links and pictures: [text](target) and ![alt](target), over line breaks in the text too.
LINK = re.compile(r"!?\[(?:[^\[\]]|\n)*?\]\(([^()\s]+)\)")
reached = set()
for page in pages:
    name = os.path.relpath(page, source)
    for target in LINK.findall(without_code(text_of(page))):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        resolved = os.path.realpath(os.path.join(os.path.dirname(page), path)) if path else page
        check(os.path.isfile(resolved), f"{name}: {target}: no such file")
        check(resolved == readme or resolved.startswith(docs + os.sep),
              f"{name}: {target}: leads outside README.md and docs/, which are what is installed")
        if anchor and resolved.endswith(".md") and os.path.isfile(resolved):
            check(anchor in anchors(resolved), f"{name}: {target}: no heading #{anchor}")
        if page == readme:
            reached.add(resolved)

for page in pages[1:]:
    check(page in reached, f"README.md does not link {os.path.relpath(page, source)}")

readme_text = text_of(readme)
lines = readme_text.count("\n")
check(lines <= README_MAX_LINES,
      f"README.md has {lines} lines; keep it a front door of at most {README_MAX_LINES} and move "
      "reference into docs/")
# The two set-up commands, and the heading that the configuration dialog's information text and
# the man pages name ("the scene guide, Making your own scene").
for command in ("scripts/run.sh", "scripts/test.sh"):
    check(command in readme_text and (installed or os.access(os.path.join(source, command), os.X_OK)),
          f"README.md: {command} is not named, or not an executable script")
check("making-your-own-scene" in anchors(readme), "README.md has no heading \"Making your own scene\"")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
