// vistrello-make-assets <assets-dir> [--preview=<dir>] [name-part]
// Regenerates every built-in picture into <assets-dir>/library and <assets-dir>/player.
// --preview also writes a PNG copy of every picture into <dir> (handy for viewers that do not
// read JPEG or BMP); a name part limits the run to the files whose names contain it.
// The output depends on nothing but this program: fixed seeds, no clock, no system random.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "assets/generate/meshes.h"
#include "assets/generate/pictures.h"

namespace {

using vistrello::assets::Canvas;

// Two tables in main tie output files to the functions that make them, and two loops walk the
// tables, pictures first and meshes second. A picture entry's maker returns a Canvas, which is
// clamped and then handed to Write, where the entry's Format picks the encoder. A mesh entry's
// writer takes the path and does its own file output. Both loops obey the same name filter and add
// to one failure count, so a failed file is reported and skipped while the rest are still made.
enum class Format { kJpeg, kBmp, kPngGrey, kPngRgb, kPngRgba };

// Nothing derives format from the extension in file, so the two must be kept in step by hand when
// an entry is added.
struct Picture {
  const char* folder;
  const char* file;
  Format format;
  // Held as a callable so that a picture is drawn only once its entry has passed the name filter.
  std::function<Canvas()> make;
};

// Returns the encoder's own result, which main counts as a failure when false. For PNG the last
// argument follows the format: 1 for grey, 3 for RGB, 4 for RGBA.
bool Write(const std::string& path, const Canvas& canvas, Format format) {
  namespace a = vistrello::assets;
  switch (format) {
    case Format::kJpeg:
      return a::WriteJpeg(path, canvas, 85);
    case Format::kBmp:
      return a::WriteBmp(path, canvas);
    case Format::kPngGrey:
      return a::WritePng(path, canvas, 1);
    case Format::kPngRgb:
      return a::WritePng(path, canvas, 3);
    case Format::kPngRgba:
      return a::WritePng(path, canvas, 4);
  }
  // Reached only by a value outside the enumerators; a new Format without a case would end here
  // and count as a failed write.
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  namespace a = vistrello::assets;
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: vistrello-make-assets <assets-dir> [--preview=<dir>] [name-part]\n"
                 "  writes <assets-dir>/library/<number>_<name>.<ext> and "
                 "<assets-dir>/player/*.png\n");
    // Kept apart from 1, which means that some file could not be written.
    return 2;
  }
  const std::filesystem::path root = argv[1];
  std::string only;
  std::filesystem::path preview;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // rfind from position 0 can match only at the start, so this is a prefix test. The prefix is
    // 10 characters long: "--preview=out" leaves "out", and "--preview=" leaves an empty path,
    // which keeps previews off.
    if (arg.rfind("--preview=", 0) == 0) {
      preview = arg.substr(10);
    } else {
      // A later name part replaces an earlier one; they do not add up.
      only = arg;
    }
  }
  const std::vector<Picture> pictures = {
      {"library", "5_underwater.jpg", Format::kJpeg, a::MakeUnderwaterBackground},
      {"library", "6_border.bmp", Format::kBmp, a::MakeBorder},
      {"library", "7_flame.png", Format::kPngRgba, a::MakeFlame},
      {"library", "8_noise.png", Format::kPngGrey, a::MakeNoise},
      {"library", "19_bubble.png", Format::kPngRgba, a::MakeBubble},
      {"library", "40_glyphs.png", Format::kPngRgb, a::MakeGlyphStrip},
      {"library", "58_glass_highlight.png", Format::kPngRgba, a::MakeGlassHighlight},
      {"library", "59_glass_rim.png", Format::kPngRgba, a::MakeGlassRimShade},
      {"library", "60_glass_base.png", Format::kPngRgba, a::MakeGlassBase},
      {"library", "62_heat_haze.png", Format::kPngRgba, a::MakeHeatHaze},
      {"library", "71_clock_face.png", Format::kPngRgba, a::MakeClockFace},
      {"library", "72_clock_hands.png", Format::kPngRgba, a::MakeClockHands},
      {"library", "89_water_bump.png", Format::kPngRgba, a::MakeWaterBump},
      {"library", "93_fire_flame.png", Format::kPngRgb, a::MakeFireFlame},
      {"library", "95_heavy_bolt.png", Format::kPngRgb, a::MakeHeavyBolt},
      {"library", "98_light_bolt.png", Format::kPngRgb, a::MakeLightBolt},
      {"scenes/pictures", "spark.png", Format::kPngRgba, a::MakeSpark},
      {"scenes/pictures", "sparkle.png", Format::kPngRgba, a::MakeSparkle},
      {"scenes/pictures", "smoke_puff.png", Format::kPngRgba, a::MakeSmokePuff},
      {"scenes/pictures", "fern.png", Format::kPngRgba, a::MakeFern},
      {"scenes/pictures", "grass.png", Format::kPngRgba, a::MakeGrassTuft},
      {"scenes/pictures", "light_shaft.png", Format::kPngRgba, a::MakeLightShaft},
      {"scenes/pictures", "flower.png", Format::kPngRgba, a::MakeFlower},
      {"scenes/pictures", "fish.png", Format::kPngRgba, a::MakeFish},
      {"scenes/pictures", "ray.png", Format::kPngRgba, a::MakeRay},
      {"scenes/pictures", "bolt.png", Format::kPngRgba, a::MakeBoltStroke},
      {"scenes/pictures", "discharge.png", Format::kPngRgba, a::MakeDischargeAtlas},
      {"scenes/pictures", "firefly_0.png", Format::kPngRgba, [] { return a::MakeFirefly(0); }},
      {"scenes/pictures", "firefly_1.png", Format::kPngRgba, [] { return a::MakeFirefly(1); }},
      {"scenes/pictures", "firefly_2.png", Format::kPngRgba, [] { return a::MakeFirefly(2); }},
      {"scenes/pictures", "firefly_3.png", Format::kPngRgba, [] { return a::MakeFirefly(3); }},
      {"scenes/pictures", "night_sky.jpg", Format::kJpeg, a::MakeNightSky},
      {"player", "splash.png", Format::kPngRgb, a::MakeSplash},
      {"player", "wave.png", Format::kPngGrey, a::MakeWavePattern},
      {"scenes/media", "wing.png", Format::kPngRgb, a::MakeWingPicture},
      {"scenes/media", "leaf.png", Format::kPngRgba, a::MakeLeafPicture},
  };
  int failures = 0;
  for (const Picture& picture : pictures) {
    // The match is case-sensitive and ignores the folder: "bolt" picks 95_heavy_bolt.png,
    // 98_light_bolt.png and bolt.png.
    if (!only.empty() && std::string(picture.file).find(only) == std::string::npos) continue;
    const std::filesystem::path folder = root / picture.folder;
    std::error_code error;
    // The error_code overload reports failure without throwing. The code is not read here; a
    // folder that could not be made shows up as a failed Write.
    std::filesystem::create_directories(folder, error);
    const std::string path = (folder / picture.file).string();
    Canvas canvas = picture.make();
    // Done before either write, so the asset and its preview are encoded from the same values.
    canvas.Clamp();
    if (!Write(path, canvas, picture.format)) {
      std::fprintf(stderr, "vistrello-make-assets: cannot write %s\n", path.c_str());
      ++failures;
      continue;
    }
    std::printf("%s\n", path.c_str());
    if (!preview.empty()) {
      std::filesystem::create_directories(preview, error);
      // Previews drop the folder, so 5_underwater.jpg becomes 5_underwater.png directly in the
      // preview directory. Base names must therefore stay distinct across folders, or one copy
      // overwrites another.
      const std::string copy =
          (preview / std::filesystem::path(picture.file).replace_extension(".png")).string();
      if (!a::WritePng(copy, canvas, 4)) {
        std::fprintf(stderr, "vistrello-make-assets: cannot write %s\n", copy.c_str());
        // Counts towards the exit status even though the asset itself was written.
        ++failures;
      }
    }
  }
  // Meshes of the 3D object layers (text .x).
  struct MeshFile {
    const char* folder;
    const char* file;
    bool (*write)(const std::string&);
  };
  const MeshFile meshes[] = {
      {"library", "68_butterfly_body.x", a::WriteButterflyBody},
      {"library", "69_butterfly_wing.x", a::WriteButterflyWing},
      {"library", "70_clock.x", a::WriteClock},
      {"scenes/media", "leaf.x", a::WriteLeaf},
  };
  for (const MeshFile& mesh : meshes) {
    // One name part can select from both tables: "leaf" makes leaf.png and leaf.x.
    if (!only.empty() && std::string(mesh.file).find(only) == std::string::npos) continue;
    std::error_code error;
    std::filesystem::create_directories(root / mesh.folder, error);
    const std::string path = (root / mesh.folder / mesh.file).string();
    if (!mesh.write(path)) {
      std::fprintf(stderr, "vistrello-make-assets: cannot write %s\n", path.c_str());
      ++failures;
      continue;
    }
    std::printf("%s\n", path.c_str());
  }
  return failures == 0 ? 0 : 1;
}
