/*
 * Builds a render device for a test, draws small shapes through it and reads the pixels back as
 * ARGB values. The DeviceTest methods share its device and the list of vertex buffers, so
 * MakeDevice has to succeed before any of them is called. The quad helpers only lay out vertex
 * words; Draw uploads and submits them. Results come back through Read, from where Argb and
 * NearColor turn pixels into values and verdicts.
 */
#include "tests/gfx/gfx_test_util.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vistrello::gfx::testing {

// Only the exact value "window" selects window devices; an unset variable or any other text means
// headless.
bool DevicesDrawIntoWindows() {
  const char* kind = std::getenv("VISTRELLO_GFX_TEST_DEVICE");
  return kind != nullptr && std::strcmp(kind, "window") == 0;
}

// The static pointer keeps ownership here, so a returned window is valid only until the next call.
// Returns null when SDL or the window cannot be set up.
SDL_Window* TestWindow(std::uint32_t width, std::uint32_t height) {
  static SDL_Window* window = nullptr;
  if (window == nullptr) {
    // The driver hint has to precede SDL_Init, which picks the video driver.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
    // Alpha in the window, so that A8R8G8B8 back buffers are drawn there too.
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  } else {
    SDL_DestroyWindow(window);
  }
  // SDL and its GL driver stay loaded until the process ends (see window_test).
  window = SDL_CreateWindow("vistrello", 0, 0, static_cast<int>(width), static_cast<int>(height),
                            SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  return window;
}

// Coordinates outside the image give 0xDEADBEEF instead of reading out of bounds. Bytes 11 22 33
// 44 (hex, in R, G, B, A order) become 0x44112233.
std::uint32_t Argb(const Image& image, int x, int y) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 0xDEADBEEF;
  const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[0]) << 16 |
         static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

::testing::AssertionResult NearColor(std::uint32_t actual, std::uint32_t expected, int tolerance,
                                     bool withAlpha) {
  const int channels = withAlpha ? 4 : 3;
  // Channel 0 is the low byte, blue, and channel 3 is alpha, so stopping at 3 leaves alpha out.
  // With tolerance 2, 0x10 against 0x12 passes and 0x10 against 0x13 fails.
  for (int c = 0; c < channels; ++c) {
    const int a = static_cast<int>((actual >> (8 * c)) & 0xFF);
    const int e = static_cast<int>((expected >> (8 * c)) & 0xFF);
    if (std::abs(a - e) > tolerance) {
      char text[96];
      std::snprintf(text, sizeof text, "got %08x, expected %08x (+/-%d%s)", actual, expected,
                    tolerance, withAlpha ? ", alpha compared" : "");
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

void DeviceTest::MakeDevice(std::uint32_t width, std::uint32_t height,
                            const DeviceOptions& options) {
  // The old buffers and device go first, because TestWindow destroys the window that the old
  // device may still be drawing into.
  buffers.clear();
  device.reset();
  std::string error;
  if (DevicesDrawIntoWindows()) {
    SDL_Window* window = TestWindow(width, height);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    device = CreateWindowDevice(window, options, &error);
    ASSERT_NE(device, nullptr) << "window device could not be created: " << error;
    return;
  }
  device = CreateHeadlessDevice(width, height, options, &error);
  // No skipping: the platform has Mesa's EGL, and a missing device is a fault.
  ASSERT_NE(device, nullptr) << "headless EGL device could not be created: " << error;
}

// The words must hold whole vertices in the order the FVF expects, enough for the requested
// primitives. InvalidCall also reports a buffer that could not be created or locked.
Result DeviceTest::Draw(std::uint32_t fvf, PrimitiveType type, const std::vector<Word>& words,
                        std::uint32_t primitives) {
  const std::uint32_t stride = FvfVertexSize(fvf);
  const std::uint32_t bytes = static_cast<std::uint32_t>(words.size() * 4);
  auto vb = device->CreateVertexBuffer(bytes, Usage::WriteOnly, fvf, Pool::Managed);
  if (!vb) return Result::InvalidCall;
  void* data = nullptr;
  if (vb->Lock(0, 0, &data) != Result::Ok) return Result::InvalidCall;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Copies raw bits, so packed colours arrive unchanged beside the floats.
    std::memcpy(static_cast<std::uint8_t*>(data) + 4 * i, &words[i].bits, 4);
  }
  vb->Unlock();
  buffers.push_back(vb);
  device->SetFVF(fvf);
  device->SetStreamSource(0, vb, 0, stride);
  return device->DrawPrimitive(type, 0, primitives);
}

// Four vertices of four words make two triangles. With x0 < x1 and y0 < y1 the strip starts top
// left, top right, bottom left, which is clockwise on screen.
Result DeviceTest::DrawColorQuad(float x0, float y0, float x1, float y1, std::uint32_t argb,
                                 float z) {
  return Draw(FVF::XYZ | FVF::Diffuse, PrimitiveType::TriangleStrip,
              {x0, y1, z, C(argb), x1, y1, z, C(argb), x0, y0, z, C(argb), x1, y0, z, C(argb)}, 2);
}

Result DeviceTest::DrawTexturedQuad(float x0, float y0, float x1, float y1, std::uint32_t argb,
                                    float z) {
  return Draw(FVF::XYZ | FVF::Diffuse | FVF::Tex1, PrimitiveType::TriangleStrip,
              {x0, y1, z, C(argb), 0, 0, x1, y1, z, C(argb), 1, 0,
               x0, y0, z, C(argb), 0, 1, x1, y0, z, C(argb), 1, 1},
              2);
}

// Here y grows downwards in pixels, so y0 comes first to keep the same clockwise winding as the
// NDC quads.
Result DeviceTest::DrawRhwQuad(float x0, float y0, float x1, float y1, std::uint32_t argb, float u0,
                               float v0, float u1, float v1, float z, float rhw) {
  return Draw(FVF::XYZRHW | FVF::Diffuse | FVF::Tex1, PrimitiveType::TriangleStrip,
              {x0, y0, z, rhw, C(argb), u0, v0, x1, y0, z, rhw, C(argb), u1, v0,
               x0, y1, z, rhw, C(argb), u0, v1, x1, y1, z, rhw, C(argb), u1, v1},
              2);
}

void DeviceTest::ClearAll(std::uint32_t argb) {
  // Depth is cleared only if a depth surface is bound. It is reset to 1.0, the far end, so quads
  // at the default z of 0.5 lie in front.
  const std::uint32_t flags = device->GetDepthStencilSurface()
                                  ? ClearFlags::Target | ClearFlags::ZBuffer
                                  : ClearFlags::Target;
  ASSERT_EQ(device->Clear(flags, argb, 1.0f, 0), Result::Ok);
}

Image DeviceTest::Read() { return device->ReadRenderTarget(device->GetRenderTarget(0)); }

std::shared_ptr<Texture> DeviceTest::MakeTexture(std::uint32_t width, std::uint32_t height,
                                                 const std::vector<std::uint32_t>& argb,
                                                 Format format) {
  return MakeRawTexture(width, height, format, argb.data(), argb.size() * 4);
}

// The source rows must be tightly packed and height must not be zero, since the row length is size
// / height: 64 bytes over 4 rows gives 16 bytes each.
std::shared_ptr<Texture> DeviceTest::MakeRawTexture(std::uint32_t width, std::uint32_t height,
                                                    Format format, const void* bytes,
                                                    std::size_t size) {
  auto t = device->CreateTexture(width, height, 1, 0, format, Pool::Managed);
  if (!t) return nullptr;
  LockedRect r = t->LockRect(0);
  if (!r.bits) return nullptr;
  const std::size_t row = size / height;
  // Rows are copied one at a time because the locked pitch may be larger than a source row.
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(static_cast<std::uint8_t*>(r.bits) + static_cast<std::size_t>(r.pitch) * y,
                static_cast<const std::uint8_t*>(bytes) + row * y, row);
  }
  t->UnlockRect(0);
  return t;
}

}  // namespace vistrello::gfx::testing
