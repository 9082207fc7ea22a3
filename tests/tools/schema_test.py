#!/usr/bin/env python3
"""The scene JSON Schema of `vistrello-tool schema`, checked with the standard
validator: it is a valid 2020-12 schema, every example scene (full and short
form) validates, and broken scenes do not.

usage: schema_test.py TOOL SCENES_DIR
"""
import copy
import json
import pathlib
import subprocess
import sys

from jsonschema import Draft202012Validator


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
            "time line mode outside its range in a layer": lambda s: first_key(
                s["root"]["slides"][0]["layers"][0], "DS_ABObj_Constructor").setdefault(
                    "timeLine", {}).update(mode=3),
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
    expect(False, bubbles(101), "sprite transparency above its range")

    def tinted(colour):
        return {"root": {"slides": [{"class": "DS_SlideContainer", "layers": [
            {"class": "DS_FlowConstructor", "DS_BaseSpriteProp": {"color": colour}}]}]}}

    expect(True, tinted("0xFF112233"), "a colour as hexadecimal text")
    expect(True, tinted(16777215), "a colour as a number")
    expect(False, tinted("red"), "a colour as a name")
    for failure in failures:
        print(failure)
    print(f"{len(files)} scenes checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
