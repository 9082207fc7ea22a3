// The player's message box (its layout and picture) and the signals that end it.
#include "shell/message_box.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "document/archive.h"
#include "platform/font/font.h"
#include "shell/quit_signal.h"

namespace vistrello {
namespace {

// Callers assert that the result is not null before they use it.
std::unique_ptr<Font> BoxFont() {
  FontDesc desc;
  desc.height = -13;
  desc.weight = 400;
  desc.face = u"DejaVu Sans";
  return Font::Create(desc);
}

// DT_CALCRECT only measures and adjusts the rectangle, so no canvas is needed.
int Width(Font& font, const std::u16string& text) {
  RECT r{0, 0, 0, 0};
  font.RenderText(text, r, DT_CALCRECT, 0xFF000000, nullptr);
  return r.right - r.left;
}

// A damaged bundle's message names the player's whole path: 1626 pixels on one line.
const std::string kDamagedBundle =
    "/home/someone/.local/share/screensavers/with-a-long-folder-name/vistrello-aquarium: the "
    "scene document bundled with this player is damaged: bad checksum of the bundled document: "
    "the trailer says 0x12345678, the document has 0x9ABCDEF0";

TEST(MessageBox, TextWrapsToTheScreen) {
  std::unique_ptr<Font> font = BoxFont();
  ASSERT_NE(font, nullptr);
  // Makes sure the text is wider than the widest screen below; otherwise the wrapping would not be
  // put to the test.
  ASSERT_GT(Width(*font, FromUtf8(kDamagedBundle)), 1280);
  struct Case {
    std::string text;
    int screenWidth, screenHeight;
  };
  // The 400 letters without a blank force a break inside a word. The 5000 wide letters are far
  // more than 320 by 200 pixels can hold, yet the box must still stay within the screen.
  for (const Case& c : {Case{kDamagedBundle, 1280, 1024}, Case{kDamagedBundle, 640, 480},
                        Case{"/" + std::string(400, 'a') + ".dds: cannot read", 800, 600},
                        Case{std::string(5000, 'w') + " word", 320, 200}}) {
    SCOPED_TRACE(c.screenWidth);
    const MessageBoxLayout layout = LayOutMessageBox(*font, c.text, c.screenWidth, c.screenHeight);
    EXPECT_LE(layout.width, c.screenWidth);
    EXPECT_LE(layout.height, c.screenHeight);
    ASSERT_GT(layout.lines.size(), 1u);
    for (const std::u16string& line : layout.lines)
      EXPECT_LE(Width(*font, line), layout.text.right - layout.text.left);
    // From top to bottom the text, the button and the box's edge must not overlap.
    EXPECT_LE(layout.text.bottom, layout.button.top);
    EXPECT_LE(layout.button.bottom, layout.height);
  }
  // Every character is kept, in order, while the lines fit the screen.
  const MessageBoxLayout layout = LayOutMessageBox(*font, kDamagedBundle, 1280, 1024);
  std::u16string joined;
  for (const std::u16string& line : layout.lines) joined += line;
  std::u16string compact;
  for (char16_t ch : FromUtf8(kDamagedBundle))
    if (ch != u' ') compact += ch;
  // A blank may vanish where a line is broken, so blanks are removed from both sides before
  // comparing.
  std::erase(joined, u' ');
  EXPECT_EQ(joined, compact);
}

TEST(MessageBox, PictureHasTheTextAndTheButton) {
  std::unique_ptr<Font> font = BoxFont();
  ASSERT_NE(font, nullptr);
  const MessageBoxLayout layout = LayOutMessageBox(*font, "Could not read it.", 800, 600);
  WindowCanvas canvas;
  PaintMessageBox(*font, layout, canvas);
  // The painter sizes the canvas. These must be assertions that stop the test, because `dark`
  // indexes the pixels with the layout's rectangles.
  ASSERT_EQ(canvas.width, layout.width);
  ASSERT_EQ(canvas.height, layout.height);
  // Counts pixels whose green byte, the second of the four in BGRA order, is below 0x60; this
  // finds dark ink on a light ground.
  const auto dark = [&](const RECT& r) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        n += canvas.bgra[(static_cast<std::size_t>(y) * canvas.width + x) * 4 + 1] < 0x60;
    return n;
  };
  EXPECT_GT(dark(layout.text), 40);
  // Two pixels are left out on each side so that the button's border is not counted as lettering.
  const RECT inside{layout.button.left + 2, layout.button.top + 2, layout.button.right - 2,
                    layout.button.bottom - 2};
  EXPECT_GT(dark(inside), 10);  // "OK"
}

// In the first child the signal is raised before the wait, so a wait of up to 60 s has to notice
// one that has already arrived and return within 5 s. Exit code 3 means a signal was reported
// before any was raised, 4 that the wait missed it or took too long.
TEST(QuitSignal, CaughtOnlyWhileAScopeLives) {
  // Each in a child process: a caught signal stays caught for the whole process.
  EXPECT_EXIT(
      {
        const QuitSignalScope scope;
        if (QuitSignalled() || WaitForQuitSignal(1)) std::_Exit(3);
        raise(SIGTERM);
        const auto start = std::chrono::steady_clock::now();
        const bool woken = WaitForQuitSignal(60000);
        const auto taken = std::chrono::steady_clock::now() - start;
        std::_Exit(woken && QuitSignalled() && taken < std::chrono::seconds(5) ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
  // Once the scope is gone SIGINT must have its default effect again. Were it still caught, the
  // child would reach _Exit(0) and the expected death by signal would not happen.
  EXPECT_EXIT(
      {
        { const QuitSignalScope scope; }
        raise(SIGINT);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace vistrello
