/*
 * Compares a rendered frame with a PNG from the source tree, or writes that PNG when the update
 * variable is set. The reference is decoded and reordered to the byte order of the read-back, then
 * the share of differing pixels is measured against the tolerance. Failures come back as assertion
 * results that carry their reason, so the calling test decides how to report them.
 */
#include "tests/support/reference_image.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/gfx/image/image_decode.h"

namespace vistrello::testing {
namespace {

std::filesystem::path SourcePath(const std::string& relative) {
  return std::filesystem::path(VISTRELLO_SOURCE_DIR) / relative;
}

// On failure the reason goes into `error` and `image` is left untouched, since it is filled only
// after every check has passed.
bool ReadPngAsImage(const std::filesystem::path& path, gfx::Image& image, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path.string();
    return false;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  auto decoded = gfx::DecodeImage(bytes);
  if (!decoded) {
    error = path.string() + ": " + decoded.error();
    return false;
  }
  const gfx::ImageFrame& frame = decoded.value().frames.front();
  // The copy below moves four bytes per pixel, so any other layout has to be turned away first.
  if (gfx::FrameBytesPerPixel(frame.format) != 4) {
    error = path.string() + ": expected a 32-bit picture";
    return false;
  }
  // Decoded frames are B, G, R, A in memory (A8R8G8B8); read-backs are R, G, B, A.
  image.width = static_cast<int>(frame.width);
  image.height = static_cast<int>(frame.height);
  image.rgba.resize(frame.pixels.size());
  for (std::size_t i = 0; i + 3 < frame.pixels.size(); i += 4) {
    image.rgba[i] = frame.pixels[i + 2];
    image.rgba[i + 1] = frame.pixels[i + 1];
    image.rgba[i + 2] = frame.pixels[i];
    // The fourth byte of an X8R8G8B8 pixel carries no alpha, so the pixel is made opaque.
    image.rgba[i + 3] = frame.format == gfx::PixelFormat::X8R8G8B8 ? 255 : frame.pixels[i + 3];
  }
  return true;
}

}  // namespace

double DifferingFraction(const gfx::Image& a, const gfx::Image& b, int channel) {
  // Two empty images also count as wholly different, which keeps the division at the end from
  // dividing by zero.
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size() ||
      a.rgba.empty()) {
    return 1.0;
  }
  std::size_t differing = 0;
  for (std::size_t i = 0; i + 3 < a.rgba.size(); i += 4) {
    // Alpha is left out of the comparison. With a tolerance of 12, a difference of 12 still
    // matches and 13 does not.
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(int{a.rgba[i + c]} - int{b.rgba[i + c]}) > channel) {
        ++differing;
        // One channel is enough, and leaving the loop here counts the pixel once even if all three
        // differ.
        break;
      }
    }
  }
  return static_cast<double>(differing) / static_cast<double>(a.rgba.size() / 4);
}

::testing::AssertionResult MatchesReference(const gfx::Image& image,
                                            const std::string& referencePath,
                                            ReferenceTolerance tolerance) {
  const std::filesystem::path path = SourcePath(referencePath);
  // Only the presence of the variable matters: setting it to 0 also rewrites the references.
  if (std::getenv("VISTRELLO_UPDATE_REFERENCES") != nullptr) {
    std::filesystem::create_directories(path.parent_path());
    std::string error;
    if (!gfx::WritePng(path.string(), image, &error)) {
      return ::testing::AssertionFailure() << "cannot write " << path << ": " << error;
    }
    return ::testing::AssertionSuccess() << "reference written: " << path;
  }
  gfx::Image reference;
  std::string error;
  if (!ReadPngAsImage(path, reference, error)) {
    return ::testing::AssertionFailure()
           << error << " (run the test with VISTRELLO_UPDATE_REFERENCES=1 to create it)";
  }
  const double fraction = DifferingFraction(image, reference, tolerance.channel);
  // The limit itself still passes: a frame of 160 x 100 has 16000 pixels, so at 0.01 up to 160 of
  // them may differ.
  if (fraction <= tolerance.mismatchFraction) {
    return ::testing::AssertionSuccess();
  }
  // The name has no folder, so the picture lands in the working directory of the test run.
  const std::string actual = path.stem().string() + ".actual.png";
  gfx::WritePng(actual, image);
  return ::testing::AssertionFailure()
         << referencePath << ": " << fraction * 100.0 << "% of the pixels differ by more than "
         << tolerance.channel << " (allowed " << tolerance.mismatchFraction * 100.0 << "%); size "
         << image.width << "x" << image.height << " vs " << reference.width << "x"
         << reference.height << "; the rendered frame is in " << actual;
}

}  // namespace vistrello::testing
