#!/usr/bin/env python3
"""Writes the example scenes of the generator layers (assets/scenes/<kind>.json).

Each scene is one slide over the night sky of scenes/pictures/ with one generator layer; the
pictures the layer uses travel with the document (image-table entries given by "file").
Run from the repository root: python3 assets/generate/generator_scenes.py
"""
import json
import os

W, H = 640.0, 400.0  # the night sky's size: layer positions are picture pixels
ROOT = os.path.join(os.path.dirname(__file__), "..", "scenes")

PICTURES = {
    "spark": ["pictures/spark.png"],
    "sparkle": ["pictures/sparkle.png"],
    "smoke": ["pictures/smoke_puff.png"],
    "fern": ["pictures/fern.png"],
    "ray": ["pictures/ray.png"],
    "bolt": ["pictures/bolt.png"],
    "firefly": ["pictures/firefly_%d.png" % i for i in range(4)],
    "sky": ["pictures/night_sky.jpg"],
}


def link(name):
    return {"name": name, "stamp": 0} if name else {"name": "", "stamp": 0}


def vec(x, y, z=0.0):
    return {"x": float(x), "y": float(y), "z": float(z)}


def quad(left, top, right, bottom):
    return {"corner0": vec(left, top), "corner1": vec(left, bottom),
            "corner2": vec(right, top), "corner3": vec(right, bottom)}


def time_line(mode=0, visible=100, invisible=100, fade_in=50, fade_out=50, clock_mode=0):
    return {"class": "DS_TimeLineControl", "version": 1, "mode": mode, "clockMode": clock_mode,
            "invisibleMin": invisible, "invisibleMax": invisible, "visibleMin": visible,
            "visibleMax": visible, "fadeIn": fade_in, "fadeOut": fade_out, "ranges": []}


def generator(name, tl, emitters=(), lifetime=0, rate=0, particle_size=0, launch_speed=0,
              emitting=0):
    return {"class": "DS_ParticleGenerator", "version": 3,
            "emitters": [vec(*p) for p in emitters], "lifetime": lifetime, "rate": rate,
            "particleSize": particle_size, "launchSpeed": launch_speed, "emitting": emitting,
            "DS_ABObj_Constructor": {"class": "DS_ABObj_Constructor", "version": 2,
                                     "name": name, "timeLine": tl}}


def colour(r, g, b):
    return r | (g << 8) | (b << 16)  # COLORREF: red in the low byte


def tex(images, gen, color=0xFFFFFF, color2=0xFFFFFF, technique=0, transparency=0,
        transparency2=0):
    return {"class": "DS_TexParticleGenerator", "version": 2, "images": [link(i) for i in images],
            "effectLink": link(""), "color": color, "transparency": transparency,
            "color2": color2, "transparency2": transparency2, "technique": technique,
            "flipVertical": 0, "flipHorizontal": 0, "DS_ParticleGenerator": gen}


def scene(layer, pictures):
    table = []
    for key in ["sky"] + pictures:
        files = PICTURES[key]
        table.append({"name": key, "stamp": 0, "records": [
            {"number": 0, "library": "", "sourcePath": f, "file": f} for f in files]})
    delays = []
    if "firefly" in pictures:
        delays.append({"name": "firefly", "stamp": 0, "delays": [0.08, 0.08, 0.08, 0.08]})
    slide = {"class": "DS_SlideContainer", "version": 4, "fadeInTime": 1, "fadeOutTime": 1,
             "showTime": 10, "spare": 0, "slideName": "", "loopTime": 1000,
             "light": {"class": "DS_2D_Light", "version": 3, "image": link("sky"),
                       "camera": {"class": "DSM_Camera", "version": 2, "mode": 0, "zoom": 100,
                                  "speed": 50,
                                  "borderImage": {"name": "common_res.dll", "stamp": 6}}},
             "layers": [layer], "soundLayers": []}
    return {"header": "QLX v 4.0.0",
            "root": {"class": "DS_SlideShow_Light", "version": 1, "slides": [slide],
                     "musicFiles": []},
            "resources": {"class": "DS_DocResManager", "version": 3, "imageTable": table,
                          "delayTable": delays, "genericTable": [], "canvasTable": []}}


def stroke(points):
    return [vec(x, y) for x, y in points]


def wave_stroke(n, y0, amplitude):
    import math
    return [(40 + i * (W - 80) / (n - 1), y0 + amplitude * math.sin(i * 0.5)) for i in range(n)]


def air_brush(dabs, size, gen, images, color, technique=0):
    return {"class": "DS_AirBrush", "version": 1, "brushSize": size, "dabs": stroke(dabs),
            "DS_TexParticleGenerator": tex(images, gen, color=color, technique=technique)}


SCENES = {}

SCENES["custom_air_brush"] = (scene({
    "class": "DS_CustomAirBrush", "version": 1, "brushImage": link("firefly"),
    "imageSpeed": 100,
    "DS_AirBrush": air_brush(wave_stroke(14, 200, 60), 44, generator("Fireflies", time_line()),
                             ["firefly"], colour(255, 255, 255))}, ["firefly"]))

SCENES["twinkling_stars"] = (scene({
    "class": "DS_TwinklingStars", "version": 1,
    "DS_AirBrush": air_brush(
        [(60 + (i * 97) % 520, 30 + (i * 53) % 230) for i in range(40)], 44,
        generator("Stars", time_line()), ["sparkle"], colour(220, 230, 255))}, ["sparkle"]))

SCENES["bling"] = (scene({
    "class": "DS_Bling", "version": 2, "blingSpeed": 50, "fallTime": 80, "riseTime": 40,
    "spinSpeed": 20, "minScale": 10,
    "DS_AirBrush": air_brush(wave_stroke(12, 180, 80), 90, generator("Bling", time_line()),
                             ["sparkle", "spark"], colour(255, 240, 200))}, ["sparkle", "spark"]))
SCENES["bling"]["root"]["slides"][0]["layers"][0]["DS_AirBrush"]["DS_TexParticleGenerator"][
    "color2"] = colour(120, 170, 255)

SCENES["falling_stars"] = (scene({
    "class": "DS_FallingStars", "version": 1, "starSpeed": 40, "starRate": 60,
    "starDirection": 200, "starSize": 34, "glowSize": 100, "holdTime": 80, "fadeInTime": 30,
    "fadeOutTime": 60, "region": quad(80, 20, 620, 200),
    "DS_TexParticleGenerator": tex(["sparkle", "spark", "spark", "spark"],
                                   generator("Shooting stars", time_line(), lifetime=120,
                                             rate=30, particle_size=35, launch_speed=12,
                                             emitting=1),
                                   color=colour(255, 250, 230), color2=colour(140, 170, 255))},
    ["sparkle", "spark"]))

SCENES["fireworks"] = (scene({
    "class": "DS_FireworkSimple", "version": 1, "rocketCount": 24, "sparkSize": 10,
    "rocketSpeed": 18, "glowSize": 60, "puffLife": 0, "spawnRate": 0, "puffSize": 0,
    "heading": 0, "originClock": 50, "position": vec(320, 150),
    "DS_TexParticleGenerator": tex(["spark"],
                                   generator("Fireworks",
                                             time_line(mode=1, visible=200, invisible=60,
                                                       fade_in=10, fade_out=60),
                                             lifetime=110, rate=20, particle_size=10,
                                             launch_speed=15, emitting=1),
                                   color=colour(255, 220, 150), color2=colour(255, 90, 60))},
    ["spark"]))

SCENES["smoke"] = (scene({
    "class": "DS_Smoke", "version": 1, "wind": 58, "puffLife": 150, "spawnRate": 4,
    "puffSize": 90, "heading": 90, "originClock": 25, "position": vec(300, 330),
    "DS_TexParticleGenerator": tex(["smoke"], generator("Smoke", time_line()),
                                   color=colour(210, 210, 220), transparency=30)}, ["smoke"]))

SCENES["plant"] = (scene({
    "class": "DS_Plant", "version": 1, "swayClock": 50, "frequency": 15, "wMagnitude": 30,
    "bMagnitude": 40,
    "DS_SingleRectGN": {"class": "DS_SingleRectGN", "version": 2,
                        "rect": quad(250, 110, 390, 390),
                        "DS_StaticGenerator": {
                            "class": "DS_StaticGenerator", "version": 1,
                            "position": vec(320, 250),
                            "DS_TexParticleGenerator": tex(["fern"],
                                                           generator("Fern", time_line()))}}},
    ["fern"]))

SCENES["radial_rays"] = (scene({
    "class": "DS_RadialRays", "version": 1, "rayLength": 260, "rayWidth": 40, "rayCount": 14,
    "imageIndex": 0, "randomize": 1, "raySeed": 7, "irregularity": 50, "spinSpeed": 5,
    "spinMode": 0, "fadeDepth": 50, "swingAmplitude": 0,
    "DS_StaticGenerator": {"class": "DS_StaticGenerator", "version": 1,
                           "position": vec(320, 120),
                           "DS_TexParticleGenerator": tex(["ray"], generator("Rays", time_line()),
                                                          color=colour(255, 240, 190),
                                                          transparency=40)}},
    ["ray"]))

SCENES["lightning"] = (scene({
    "class": "DS_LightningGN", "version": 2, "coreWidth": 6, "subdivisions": 6,
    "boltJitter": 60, "boltSeed": 11, "branchLength": 45, "branchAngle": 30, "taper": 70,
    "branchCount": 4, "subBranchCount": 3, "twigCount": 3, "flickerDepth": 40,
    "glowWidth": 40, "newShapeEachTime": 1,
    "DS_StringGenerator": {"class": "DS_StringGenerator", "version": 1,
                           "startPoint": vec(300, 10), "endPoint": vec(360, 360),
                           "DS_TexParticleGenerator": tex(
                               ["bolt"],
                               generator("Lightning",
                                         time_line(mode=1, visible=60, invisible=150,
                                                   fade_in=10, fade_out=40)),
                               color=colour(235, 240, 255), color2=colour(110, 130, 255))}},
    ["bolt"]))

SCENES["static_animation"] = (scene({
    "class": "DS_StaticAnimation", "version": 1, "frameClock": 100, "playBackwards": 0,
    "DS_SingleRectGN": {"class": "DS_SingleRectGN", "version": 2,
                        "rect": quad(240, 120, 400, 280),
                        "DS_StaticGenerator": {
                            "class": "DS_StaticGenerator", "version": 1,
                            "position": vec(320, 200),
                            "DS_TexParticleGenerator": tex(["firefly"],
                                                           generator("Firefly", time_line()))}}},
    ["firefly"]))
SCENES["static_animation"]["root"]["slides"][0]["layers"][0]["DS_SingleRectGN"][
    "DS_StaticGenerator"]["DS_TexParticleGenerator"]["effectLink"] = {"name": "common_res.dll",
                                                                      "stamp": 116}

SCENES["brown_animation"] = (scene({
    "class": "DS_BrownAnimation", "version": 1, "wanderCount": 12, "wanderSize": 70,
    "wanderSpeed": 25, "retargetPeriod": 10, "steeringTime": 50,
    "DS_ParticleRctRgnGenerator": {"class": "DS_ParticleRctRgnGenerator", "version": 1,
                                   "region": quad(60, 60, 580, 320),
                                   "DS_TexParticleGenerator": tex(
                                       ["firefly"], generator("Fireflies", time_line()))}},
    ["firefly"]))

SCENES["path_animation"] = (scene({
    "class": "DS_PathAnimtion", "version": 1, "pathSpeed": 30, "imageScale": 100,
    "orientMode": 1, "mirrorVertical": 0, "mirrorHorizontal": 0,
    "DS_PathGenerator": {"class": "DS_PathGenerator", "version": 1,
                         "path": [vec(60, 300), vec(200, 120), vec(360, 260), vec(580, 80)],
                         "DS_TexParticleGenerator": tex(["firefly"],
                                                        generator("Firefly path", time_line()))}},
    ["firefly"]))

if __name__ == "__main__":
    for kind, document in SCENES.items():
        with open(os.path.join(ROOT, kind + ".json"), "w") as out:
            json.dump(document, out, indent=2)
            out.write("\n")
        print(kind)
