#!/usr/bin/env python3
"""The scene JSON Schema of `vistrello-tool schema`, checked with the standard
validator: it is a valid 2020-12 schema, every example scene (full and short
form) validates, and broken scenes do not; and a table of cases fed to both the
validator and `build`, which must accept and refuse the same, naming the same
field.

usage: schema_test.py TOOL SCENES_DIR
"""
import copy
import json
import pathlib
import subprocess
import sys

from jsonschema import Draft202012Validator
from jsonschema.exceptions import best_match


def first_key(node, key):
    """The first object under `key` anywhere in `node`, or None."""
    if isinstance(node, dict):
        if isinstance(node.get(key), dict):
            return node[key]
        children = node.values()
    elif isinstance(node, list):
        children = node
    else:
        return None
    for child in children:
        found = first_key(child, key)
        if found is not None:
            return found
    return None


def json_path(path):
    """A validator error's path in the form build's messages use."""
    text = ""
    for part in path:
        text += f"[{part}]" if isinstance(part, int) else ("." if text else "") + part
    return text


def one_layer(layer, **slide):
    return {"root": {"slides": [dict({"class": "DS_SlideContainer", "layers": [layer]}, **slide)]}}


def airbrush(**fields):
    return one_layer({"class": "DS_CustomAirBrush", "DS_AirBrush": fields})


def text_font(**font):
    return one_layer({"class": "DS_StaticTextConstructor", "font": font})


LAYER = "root.slides[0].layers[0]"

# (what, scene, where) -- where is None when both must accept the scene, else
# the JSON path both must name: build in its message, the validator as the
# path of its best error (or of the object whose field it names).
CASES = [
    ("dab points without z", airbrush(dabs=[{"x": 10, "y": 20}]), None),
    ("a misspelt field of a dab point", airbrush(dabs=[{"x": 1, "y": 2, "zz": 3}]),
     LAYER + ".DS_AirBrush.dabs[0].zz"),
    ("an image link in a list without its stamp",
     airbrush(DS_TexParticleGenerator={"images": [{"name": "common_res.dll"}]}), None),
    ("scrolling text direction 7",
     one_layer({"class": "DS_ScrollingTextConstructor", "direction": 7}), None),
    ("sprite transparency 101",
     one_layer({"class": "DS_FlowConstructor", "DS_BaseSpriteProp": {"transparency": 101}}), None),
    ("negative sprite transparency",
     one_layer({"class": "DS_FlowConstructor", "DS_BaseSpriteProp": {"transparency": -1}}),
     LAYER + ".DS_BaseSpriteProp.transparency"),
    ("a mistyped layer class", one_layer({"class": "DS_FlowConstrutor"}), LAYER + ".class"),
    ("a light class in the layers", one_layer({"class": "DS_2D_Light"}), LAYER + ".class"),
    ("a misspelt layer field", one_layer({"class": "DS_FlowConstructor", "sped": 3}),
     LAYER + ".sped"),
    ("text for a number in a layer", one_layer({"class": "DS_FlowConstructor", "speed": "3"}),
     LAYER + ".speed"),
    ("a visible range of a time line with only its start",
     one_layer({"class": "DS_FlowConstructor", "DS_BaseSpriteProp": {"DS_ViewObjCtrl": {
         "DS_ABObj_Constructor": {"timeLine": {"mode": 2, "ranges": [{"start": 1}]}}}}}), None),
    ("an unsigned field as hexadecimal text",
     {"root": {"slides": [{"class": "DS_SlideContainer", "showTime": "0x10"}]}}, None),
    ("font height -40", text_font(height=-40), None),
    ("font height in the unsigned form of older JSON", text_font(height=4294967240), None),
    ("font height beyond 32 bits", text_font(height=4294967296), LAYER + ".font.height"),
    ("a colour as COLORREF text",
     one_layer({"class": "DS_FlowConstructor", "DS_BaseSpriteProp": {"color": "0x0000FF"}}), None),
    ("a colour as a name",
     one_layer({"class": "DS_FlowConstructor", "DS_BaseSpriteProp": {"color": "red"}}),
     LAYER + ".DS_BaseSpriteProp.color"),
    ("a slide without a class", {"root": {"slides": [{"showTime": 5}]}}, "root.slides[0].class"),
    ("a slide version above the newest",
     {"root": {"slides": [{"class": "DS_SlideContainer", "version": 99}]}},
     "root.slides[0].version"),
    ("a light without a class takes its place's class",
     {"root": {"slides": [{"class": "DS_SlideContainer",
                           "light": {"image": {"name": "common_res.dll", "stamp": 5}}}]}}, None),
    ("a misspelt field of a light without a class",
     {"root": {"slides": [{"class": "DS_SlideContainer", "light": {"imag": {}}}]}},
     "root.slides[0].light.imag"),
    ("an image-table entry without its stamp",
     {"resources": {"imageTable": [{"name": "a.png", "records": []}]}},
     "resources.imageTable[0].stamp"),
    ("a music file without its class",
     {"root": {"musicFiles": [{"fileName": "a.mp3", "content": {"data": ""}}]}}, None),
]


def agreement(tool, validator):
    """Every case of CASES, fed to the validator and to build."""
    import tempfile
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for what, scene, where in CASES:
            path = pathlib.Path(folder) / "case.json"
            path.write_text(json.dumps(scene))
            built = subprocess.run([tool, "build", str(path), "-o", str(path) + ".vistrello"],
                                   capture_output=True, text=True)
            error = best_match(validator.iter_errors(scene))
            if where is None:
                if built.returncode != 0:
                    failures.append(f"{what}: build refuses: {built.stderr.strip()}")
                if error is not None:
                    failures.append(f"{what}: the schema refuses: {error.message} at "
                                    f"{json_path(error.absolute_path)}")
                continue
            if built.returncode == 0:
                failures.append(f"{what}: build accepts")
            elif where.removesuffix(".class") not in built.stderr:
                failures.append(f"{what}: build does not name {where}: {built.stderr.strip()}")
            if error is None:
                failures.append(f"{what}: the schema accepts")
                continue
            at = json_path(error.absolute_path)
            parent, _, field = where.rpartition(".")
            if at != where and not (at == parent and repr(field) in error.message):
                failures.append(f"{what}: the schema names {at!r} ({error.message}), not {where}")
    return failures


def main():
    tool, scenes = sys.argv[1], pathlib.Path(sys.argv[2])
    schema = json.loads(subprocess.run([tool, "schema"], check=True, capture_output=True).stdout)
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    failures = []

    def expect(valid, scene, what):
        errors = list(validator.iter_errors(scene))
        if valid and errors:
            failures.append(f"{what}: should validate: {errors[0].message} at {list(errors[0].path)}")
        if not valid and not errors:
            failures.append(f"{what}: should not validate")

    files = sorted(scenes.glob("*.json"))
    if not files:
        failures.append(f"no example scenes in {scenes}")
    for path in files:
        scene = json.loads(path.read_text())
        expect(True, scene, path.name)
        short = json.loads(subprocess.run([tool, "inspect", str(path), "--json", "--short"],
                                          check=True, capture_output=True).stdout)
        expect(True, short, path.name + " (short)")

        slide = scene["root"]["slides"][0]
        broken = {
            "misspelt slide field": lambda s: s["root"]["slides"][0].update(showTme=5),
            "text for a number": lambda s: s["root"]["slides"][0].update(showTime="5"),
            "negative unsigned": lambda s: s["root"]["slides"][0].update(showTime=-1),
            "unknown layer class": lambda s: s["root"]["slides"][0].setdefault("layers", []).append(
                {"class": "DS_NoSuchLayer"}),
            "float out of range in a layer": lambda s: s["root"]["slides"][0]["layers"][0].update(
                {k: 1e39 for k, v in s["root"]["slides"][0]["layers"][0].items()
                 if isinstance(v, float)} or {"class": 5}),
            "version above the newest": lambda s: s["root"]["slides"][0].update(version=99),
            "negative time line mode in a layer": lambda s: first_key(
                s["root"]["slides"][0]["layers"][0], "DS_ABObj_Constructor").setdefault(
                    "timeLine", {}).update(mode=-1),
            "misspelt top-level field": lambda s: s.update(rot={}),
        }
        for what, edit in broken.items():
            if what != "unknown layer class" and not slide.get("layers") and "layer" in what:
                continue
            changed = copy.deepcopy(scene)
            edit(changed)
            expect(False, changed, f"{path.name}: {what}")

    expect(True, {"root": {"slides": [{"class": "DS_SlideContainer", "showTime": 700}]}},
           "a short hand-written scene")

    def bubbles(transparency):
        return {"root": {"slides": [{"class": "DS_SlideContainer", "layers": [
            {"class": "DS_FlowConstructor",
             "DS_BaseSpriteProp": {"transparency": transparency}}]}]}}

    expect(True, bubbles(100), "sprite transparency at the top of its range")
    expect(False, bubbles(4294967296), "sprite transparency above the range of its type")

    def tinted(colour):
        return {"root": {"slides": [{"class": "DS_SlideContainer", "layers": [
            {"class": "DS_FlowConstructor", "DS_BaseSpriteProp": {"color": colour}}]}]}}

    expect(True, tinted("0xFF112233"), "a colour as hexadecimal text")
    expect(True, tinted(16777215), "a colour as a number")
    expect(False, tinted("red"), "a colour as a name")
    failures += agreement(tool, validator)
    for failure in failures:
        print(failure)
    print(f"{len(files)} scenes checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
