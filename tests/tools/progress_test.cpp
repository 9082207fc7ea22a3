// The long commands' progress line, and the device that lets a headless run play a scene to
// its start time without drawing it.
#include "tools/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/fast_forward_device.h"
#include "platform/gfx/device.h"

namespace vistrello {
namespace {

// Each case goes through the static Line with given seconds, so no clock is involved. The time
// left is the remaining amount over the average rate so far: 3 of 600 frames in 1 s leaves 597 / 3
// = 199 s, shown as 3:19, and 7.5 MB at 5 MB/s is 1.5 s, shown as 0:02.
TEST(ProgressLine, SaysWhatIsDoneHowFastAndWhatIsLeft) {
  struct Case {
    const char* stage;
    const char* unit;
    double done, total, seconds;
    const char* line;
  };
  const Case cases[] = {
      {"playing up to 60 s", "frames", 900, 1800, 2.0,
       "render: playing up to 60 s, 900/1800 frames, 450 fps, 0:02 left"},
      {"writing", "frames", 3, 600, 1.0, "render: writing, 3/600 frames, 3.0 fps, 3:19 left"},
      {"", "frames", 10, 100000, 1.0, "render: 10/100000 frames, 10 fps, 2:46:39 left"},
      {"", "MB", 2.5, 10, 0.5, "render: 2.5/10.0 MB, 5.0 MB/s, 0:02 left"},
      {"", "frames", 0, 10, 0.0, "render: 0/10 frames"},  // nothing yet: no rate
  };
  for (const Case& c : cases)
    EXPECT_EQ(tool::Progress::Line("render", c.stage, c.unit, c.done, c.total, c.seconds), c.line);
}

TEST(ProgressLine, RewrittenInPlaceAndClearedOrNotShownAtAll) {
  char* text = nullptr;
  std::size_t size = 0;
  // The memory stream sets text and size only on a flush or close, and the buffer is the caller's
  // to free.
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  {
    // The inner scope ends the object while the stream is still open, so what its destructor
    // writes is captured too.
    tool::Progress shown("bundle", "MB", 4, out, true);
    shown.Update(1);
    shown.Update(4);  // the last one is always written
  }
  {
    // It shares the stream with the shown one, so any line it wrote would fail the last check
    // below.
    tool::Progress quiet("bundle", "MB", 4, out, false);
    quiet.Update(1);
    quiet.Update(4);
  }
  std::fclose(out);
  const std::string written(text, size);
  std::free(text);
  EXPECT_EQ(written.rfind("\rbundle: 1.0/4.0 MB", 0), 0u) << written;
  EXPECT_NE(written.find("\rbundle: 4.0/4.0 MB"), std::string::npos) << written;
  // Cleared at the end: spaces over the line, the cursor back at its start.
  EXPECT_EQ(written.back(), '\r');
  EXPECT_EQ(written.find('\n'), std::string::npos);
  // The search starts just after the first finished count, so a second line from either object
  // would be found.
  EXPECT_EQ(written.find("bundle", written.find("4.0/4.0") + 1), std::string::npos);
}

TEST(FastForwardDevice, LeavesOutTheDrawingOnlyWhileDrawingIsOff) {
  std::string error;
  auto device = gfx::CreateHeadlessDevice(8, 8, {}, &error);
  ASSERT_NE(device, nullptr) << error;
  FastForwardDevice frames(*device);
  // Reads the wrapped device directly, past the wrapper. Pixel (4, 4) of the 8-wide picture starts
  // at byte (4 * 8 + 4) * 4 = 144; its R, G and B are taken and alpha is left out.
  auto centre = [&] {
    const gfx::Image image = device->ReadRenderTarget(device->GetBackBuffer());
    return std::string(image.rgba.begin() + (4 * 8 + 4) * 4,
                       image.rgba.begin() + (4 * 8 + 4) * 4 + 3);
  };
  ASSERT_EQ(frames.Clear(gfx::ClearFlags::Target, 0xFFFF0000u, 1.0f, 0), gfx::Result::Ok);
  // The explicit length keeps the zero bytes, which would otherwise end the string.
  EXPECT_EQ(centre(), std::string("\xFF\x00\x00", 3));
  frames.SetDrawing(false);
  // A skipped call still reports Ok, so a scene played without drawing sees no failure.
  EXPECT_EQ(frames.Clear(gfx::ClearFlags::Target, 0xFF0000FFu, 1.0f, 0), gfx::Result::Ok);
  EXPECT_EQ(frames.DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2), gfx::Result::Ok);
  EXPECT_EQ(frames.Present(), gfx::Result::Ok);
  EXPECT_EQ(centre(), std::string("\xFF\x00\x00", 3));  // nothing drawn
  // States, transforms and resources still reach the device.
  frames.SetRenderState(gfx::RenderState::AlphaBlendEnable, 1);
  EXPECT_EQ(device->GetRenderState(gfx::RenderState::AlphaBlendEnable), 1u);
  auto texture = frames.CreateTexture(4, 4, 1, 0, gfx::Format::A8R8G8B8, gfx::Pool::Managed);
  ASSERT_NE(texture, nullptr);
  frames.SetTexture(0, texture);
  EXPECT_EQ(device->GetTexture(0), texture);
  frames.SetDrawing(true);
  // The same blue clear that was skipped above now reaches the target.
  frames.Clear(gfx::ClearFlags::Target, 0xFF0000FFu, 1.0f, 0);
  EXPECT_EQ(centre(), std::string("\x00\x00\xFF", 3));
}

}  // namespace
}  // namespace vistrello
