// Reference render of a small document: one slide, a plain light, its picture
// carried by the document. Written, read back, built and drawn headless.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "document/registry.h"
#include "lights/background_view.h"
#include "lights/light_base.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "scene/scene_document.h"
#include "scene/slide.h"
#include "scene/slide_show.h"
#include "tests/support/pixels.h"

namespace vistrello {
namespace {

// Colours are 0xRRGGBB, the form in which the samples are compared.
constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kYellow = 0xFFFF00, kCyan = 0x00FFFF;

// A 24-bit bottom-up BMP of w x h pixels with four coloured quadrants.
std::vector<std::uint8_t> QuadrantBmp(int w, int h) {
  // BMP rows are padded to a multiple of four bytes: 32 pixels take 96 bytes and need no padding,
  // 3 pixels take 9 and are padded to 12.
  const int rowBytes = (w * 3 + 3) & ~3;
  const int dataBytes = rowBytes * h;
  std::vector<std::uint8_t> out;
  // Appends the low n bytes of v, lowest first, as BMP headers need. With n = 1 it writes a single
  // colour byte.
  auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  out.push_back('B');
  out.push_back('M');
  // File size: for 32 x 16 this is 54 header bytes plus 96 * 16 = 1536, so 1590.
  put(static_cast<std::uint32_t>(54 + dataBytes), 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);
  put(static_cast<std::uint32_t>(w), 4);
  put(static_cast<std::uint32_t>(h), 4);
  put(1, 2);
  put(24, 2);
  put(0, 4);
  put(static_cast<std::uint32_t>(dataBytes), 4);
  put(2835, 4);
  put(2835, 4);
  put(0, 4);
  put(0, 4);
  // row counts from the top of the picture, so the loop runs backwards to store the last row
  // first. The height in the header is positive, which marks this order.
  for (int row = h - 1; row >= 0; --row) {  // bottom row first
    const bool bottom = row >= h / 2;
    for (int x = 0; x < w; ++x) {
      const bool right = x >= w / 2;
      const std::uint32_t rgb = bottom ? (right ? kCyan : kYellow) : (right ? kGreen : kRed);
      // BMP pixels are stored blue, green, red.
      put(rgb & 0xFF, 1);
      put((rgb >> 8) & 0xFF, 1);
      put((rgb >> 16) & 0xFF, 1);
    }
    for (int pad = w * 3; pad < rowBytes; ++pad) out.push_back(0);
  }
  return out;
}

std::uint32_t Rgb(const gfx::Image& image, int x, int y) { return testing::PixelRgb(image, x, y); }

bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 8) {
  return testing::RgbNear(a, b, tolerance);
}

// The light holds only the name and stamp of its picture, and the bytes sit in the image table
// under the same pair. Both must match the key, or the light's link does not lead to the record.
std::vector<std::uint8_t> OneSlideDocument() {
  const ResourceKey key{u"C:\\pictures\\quadrants.bmp", 1234};
  SceneDocument document;
  document.header = kDocumentHeader;
  auto slide = MakeShared<DS_SlideContainer>();
  slide->fadeInTime.value = 1;
  slide->light = MakeShared<DS_2D_Light>();
  slide->light->image.name = key.name;
  slide->light->image.stamp = key.stamp;
  document.root->slides.push_back(slide);
  ResourceRecord record;
  record.data = QuadrantBmp(32, 16);
  record.sourcePath = key.name;
  document.resources.imageTable[key] = {record};
  return WriteSceneDocument(document);
}

TEST(LightDocumentTest, OneSlideWithAPlainLightDrawsItsPictureFitted) {
  // The readers are registered before the document is loaded, since loading has to turn class
  // names in the bytes into objects.
  RegisterSceneReaders();
  RegisterLightReaders();
  std::string error;
  auto device = gfx::CreateHeadlessDevice(64, 64, {}, &error);
  ASSERT_NE(device, nullptr) << error;
  // The scopes are declared after the objects they point to, so they end first when the test
  // returns or an assertion leaves it early.
  CurrentDeviceScope deviceScope(device.get());
  BackgroundView view;
  view.pictureMode = PictureMode::kFit;
  CurrentBackgroundViewScope viewScope(&view);

  SceneDocument document = LoadSceneDocumentFromBytes(OneSlideDocument());
  DS_DocResManager manager;
  CurrentResourceManagerScope managerScope(&manager);
  // The pictures carried by the document are handed to the manager before BuildSlides, while the
  // manager is already the current one.
  manager.LoadSection(document.resources);
  ASSERT_EQ(document.root->slides.size(), 1u);

  DS_SlideShow_Light& show = *document.root;
  show.BuildSlides();
  // The samples expect the plain picture colours, so the frame is taken at a time beyond the
  // slide's fade-in of 1.
  show.FrameMove(5.0f);
  device->BeginScene();
  show.Render(false);
  device->EndScene();
  const gfx::Image image = device->ReadRenderTarget(device->GetBackBuffer());

  // 32 x 16 fitted on 64 x 64: rows 16..47, the quadrant corners meet at the centre.
  const struct {
    // The fit doubles the picture, so a sample maps back by x / 2 and (y - 16) / 2: (10, 43) is
    // picture pixel (5, 13), in the yellow lower left. The last two samples lie close to the
    // centre on either side and catch a shift of a few pixels.
    int x, y;
    std::uint32_t rgb;
  } samples[] = {{10, 20, kRed},  {54, 20, kGreen}, {10, 43, kYellow},
                 {54, 43, kCyan}, {30, 30, kRed},   {33, 33, kCyan}};
  for (const auto& s : samples) {
    EXPECT_TRUE(Near(Rgb(image, s.x, s.y), s.rgb))
        << "(" << s.x << ", " << s.y << ") is " << std::hex << Rgb(image, s.x, s.y);
  }
  // Above and below the picture: the border image, never the clear marker.
  EXPECT_FALSE(Near(Rgb(image, 32, 4), 0xF00FFF));
  EXPECT_FALSE(Near(Rgb(image, 32, 4), kRed));
  // The published width is that of the picture, 32, not the 64 of the target.
  EXPECT_FLOAT_EQ(PublishedPlacement().sceneWidth, 32.0f);
}

}  // namespace
}  // namespace vistrello
