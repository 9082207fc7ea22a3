#!/usr/bin/env python3
"""The message catalogues of po/ are complete and sound, and the translated desktop entries
and software-centre entry carry every language.

usage: check_catalogues.py SOURCE_DIR BUILD_DIR VERSION

For every language of po/LINGUAS: msgfmt --check (formats, header) passes, no message is
untranslated or fuzzy, the catalogue has every text the sources mark today (a template
extracted afresh), and a dialog label keeps one mnemonic underscore.
"""
import os
import re
import subprocess
import sys
import tempfile

src, build, version = sys.argv[1:4]
po_dir = os.path.join(src, "po")
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def entries(path):
    """(references, msgid, msgstr, flags) of every message of a .po file but its header."""
    text = open(path, encoding="utf-8").read()
    out = []
    for block in text.strip().split("\n\n"):
        refs, flags, field, parts = [], [], None, {"msgid": [], "msgstr": []}
        for line in block.split("\n"):
            if line.startswith("#:"):
                refs += line[2:].split()
            elif line.startswith("#,"):
                flags += [f.strip() for f in line[2:].split(",")]
            elif line.startswith("msgid "):
                field = "msgid"
                parts[field].append(line[6:])
            elif line.startswith("msgstr "):
                field = "msgstr"
                parts[field].append(line[7:])
            elif line.startswith('"') and field:
                parts[field].append(line)
        decode = lambda pieces: "".join(
            bytes(p[1:-1], "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")
            for p in pieces)
        msgid = decode(parts["msgid"])
        if msgid:
            out.append((refs, msgid, decode(parts["msgstr"]), flags))
    return out


languages = [l.strip() for l in open(os.path.join(po_dir, "LINGUAS"))
             if l.strip() and not l.startswith("#")]
if not {"de", "fr"} <= set(languages):
    fail("LINGUAS lacks German or French: %s" % languages)

with tempfile.TemporaryDirectory() as tmp:
    fresh = os.path.join(tmp, "vistrello.pot")
    subprocess.run(["sh", os.path.join(po_dir, "extract-messages.sh"), src, fresh, version],
                   check=True)
    marked = {msgid for _, msgid, _, _ in entries(fresh)}
    for lang in languages:
        po = os.path.join(po_dir, lang + ".po")
        run = subprocess.run(["msgfmt", "--check", "--statistics", "-o", os.devnull, po],
                             capture_output=True, text=True,
                             env=dict(os.environ, LC_ALL="C", LANGUAGE=""))
        if run.returncode != 0:
            fail("%s: msgfmt --check: %s" % (lang, run.stderr.strip()))
        elif re.search(r"untranslated|fuzzy", run.stderr):
            fail("%s: not complete: %s" % (lang, run.stderr.strip()))
        messages = entries(po)
        have = {msgid for _, msgid, msgstr, flags in messages if msgstr and "fuzzy" not in flags}
        for msgid in sorted(marked - have):
            fail("%s: no translation of %r (cmake --build build --target vistrello-update-po)"
                 % (lang, msgid))
        for refs, msgid, msgstr, _ in messages:
            # A label of the dialogs keeps its access key: one underscore.
            if any(r.startswith("host/settings_dialogs.cpp") for r in refs) and \
                    msgid.count("_") == 1 and msgstr.count("_") != 1:
                fail("%s: %r has no single mnemonic underscore: %r" % (lang, msgid, msgstr))

# The translated entries of the build tree: every language, and valid.
for entry in ("vistrello-settings.desktop", "vistrello.desktop"):
    path = os.path.join(build, "share", "applications", entry)
    text = open(path, encoding="utf-8").read()
    for lang in languages:
        for key in ("Name", "Comment"):
            if not re.search(r"^%s\[%s\]=" % (key, lang), text, re.M):
                fail("%s has no %s[%s]" % (entry, key, lang))
    run = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    if run.returncode != 0 or run.stdout.strip():
        fail("desktop-file-validate %s: %s" % (entry, run.stdout.strip()))
metainfo = open(os.path.join(build, "share", "metainfo", "org.vistrello.vistrello.metainfo.xml"),
                encoding="utf-8").read()
for lang in languages:
    for element in ("summary", "p", "caption"):
        if not re.search(r'<%s xml:lang="%s">' % (element, lang), metainfo):
            fail("the metainfo has no %s in %s" % (element, lang))

sys.exit(1 if failures else 0)
