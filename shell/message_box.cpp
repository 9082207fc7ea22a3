/*
 * Lays out, paints and runs a modal message box on an SDL window. RunMessageBox makes the font,
 * has LayOutMessageBox fix every size and position, and lets PaintMessageBox draw once into a
 * canvas in memory. Its event loop then only copies that canvas to the window and tests clicks
 * against the same layout. The loop ends on an answer or on the quit signal, and both count as
 * success.
 */
#include "shell/message_box.h"

#include <SDL2/SDL.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "document/archive.h"
#include "platform/font/font.h"
#include "shell/quit_signal.h"

namespace vistrello {

// See x11_window.cpp.
int SdlX11ConnectionFd(SDL_Window* window);

namespace {

constexpr int kPadding = 16;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 26;
constexpr int kMinWidth = 240;
constexpr std::uint32_t kFaceColour = 0xF0F0F0;
constexpr std::uint32_t kButtonColour = 0xE1E1E1;
constexpr std::uint32_t kButtonFrameColour = 0x707070;

// The lines lie inside r, whose right and bottom edges are exclusive.
void Frame(WindowCanvas& c, const RECT& r, std::uint32_t rgb) {
  FillCanvasRect(c, r.left, r.top, r.right, r.top + 1, rgb);
  FillCanvasRect(c, r.left, r.bottom - 1, r.right, r.bottom, rgb);
  FillCanvasRect(c, r.left, r.top, r.left + 1, r.bottom, rgb);
  FillCanvasRect(c, r.right - 1, r.top, r.right, r.bottom, rgb);
}

std::unique_ptr<Font> MessageFont(std::string* error) {
  FontDesc desc;
  desc.height = -13;
  desc.weight = 400;
  desc.face = u"DejaVu Sans";
  return Font::Create(desc, error);
}

int TextWidth(Font& font, std::u16string_view text) {
  RECT measure{0, 0, 0, 0};
  font.RenderText(text, measure, DT_CALCRECT, 0xFF000000, nullptr);
  return static_cast<int>(measure.right - measure.left);
}

}  // namespace

std::vector<std::u16string> WrapMessageText(Font& font, std::u16string_view text, int maxWidth) {
  std::vector<std::u16string> out;
  for (std::u16string& line : WrapText(font, text, maxWidth)) {
    std::u16string_view rest = line;
    // A single character wider than the line is still put out, so the loop always comes to an end.
    while (rest.size() > 1 && TextWidth(font, rest) > maxWidth) {
      // The longest start that fits (at least one character).
      std::size_t low = 1, high = rest.size() - 1;
      // Binary search for the longest start that fits; low is the best length so far, and 1 is
      // accepted unmeasured. The middle is rounded up so that low can advance: with low 3 and high
      // 4 it is 4, where rounding down would give 3 for ever.
      while (low < high) {
        const std::size_t middle = (low + high + 1) / 2;
        if (TextWidth(font, rest.substr(0, middle)) <= maxWidth) {
          low = middle;
        } else {
          high = middle - 1;
        }
      }
      out.emplace_back(rest.substr(0, low));
      rest.remove_prefix(low);
    }
    out.emplace_back(rest);
  }
  return out;
}

MessageBoxLayout LayOutMessageBox(Font& font, std::string_view text, int screenWidth,
                                  int screenHeight) {
  MessageBoxLayout layout;
  // At least 1, because the height is divided by it below.
  layout.lineHeight = std::max(1, font.LineHeight());
  // On a screen 1024 wide this is 682. The floor of 64 keeps the wrapping width positive on a tiny
  // screen.
  const int maxTextWidth = std::max(64, std::min(screenWidth * 2 / 3, screenWidth - 2 * kPadding));
  layout.lines = WrapMessageText(font, FromUtf8(text), maxTextWidth);
  int widest = 0;
  for (const std::u16string& line : layout.lines) widest = std::max(widest, TextWidth(font, line));
  const int maxLines =
      std::max(1, (screenHeight - 3 * kPadding - kButtonHeight) / layout.lineHeight);
  if (static_cast<int>(layout.lines.size()) > maxLines) {
    layout.lines.resize(static_cast<std::size_t>(maxLines));
    // The last line that is kept gives up characters until the mark fits beside it, and may end up
    // as the mark alone.
    std::u16string& last = layout.lines.back();
    while (!last.empty() && TextWidth(font, last + u" ...") > maxTextWidth) last.pop_back();
    last += u" ...";
  }
  // The screen's width is applied last, so it wins over the minimum. A widest line of 300 gives
  // 332 with the padding on both sides, and one of 100 gives the minimum of 240.
  layout.width = std::min(std::max(kMinWidth, std::min(widest, maxTextWidth) + 2 * kPadding),
                          std::max(1, screenWidth));
  const int textHeight = static_cast<int>(layout.lines.size()) * layout.lineHeight;
  layout.height = std::min(textHeight + 3 * kPadding + kButtonHeight, std::max(1, screenHeight));
  layout.text = {kPadding, kPadding, layout.width - kPadding, kPadding + textHeight};
  const int buttonLeft = (layout.width - kButtonWidth) / 2;
  // Measured from the bottom edge, so the button keeps its margin there even when the height was
  // cut to the screen's.
  const int buttonTop = layout.height - kPadding - kButtonHeight;
  layout.button = {buttonLeft, buttonTop, buttonLeft + kButtonWidth, buttonTop + kButtonHeight};
  return layout;
}

void PaintMessageBox(Font& font, const MessageBoxLayout& layout, WindowCanvas& canvas) {
  canvas.width = layout.width;
  canvas.height = layout.height;
  canvas.bgra.assign(static_cast<std::size_t>(canvas.width) * canvas.height * 4, 0);
  FillCanvasRect(canvas, 0, 0, canvas.width, canvas.height, kFaceColour);
  int y = layout.text.top;
  for (const std::u16string& line : layout.lines) {
    RECT r{layout.text.left, y, layout.text.right, y + layout.lineHeight};
    TextImage image;
    font.RenderText(line, r, DT_LEFT, 0xFF000000, &image);
    if (!image.empty()) BlendTextImage(canvas, image);
    y += layout.lineHeight;
  }
  const RECT& b = layout.button;
  FillCanvasRect(canvas, b.left, b.top, b.right, b.bottom, kButtonColour);
  Frame(canvas, b, kButtonFrameColour);
  // A strip one line high, centred in the button: with a line height of 16 and a button height of
  // 26 it runs from 5 to 21 below the button's top.
  RECT label{b.left, b.top + (b.bottom - b.top - layout.lineHeight) / 2, b.right,
             b.top + (b.bottom - b.top + layout.lineHeight) / 2};
  TextImage image;
  font.RenderText(u"OK", label, DT_CENTER, 0xFF000000, &image);
  if (!image.empty()) BlendTextImage(canvas, image);
}

bool RunMessageBox(const std::string& title, const std::string& text, std::string* error) {
  // Caught from here on: the box's wait wakes on the signal.
  const QuitSignalScope answering;
  // A request to end that came before the box counts as answered, and no window is opened.
  if (QuitSignalled()) return true;
  std::string fontError;
  std::unique_ptr<Font> font = MessageFont(&fontError);
  if (!font) {
    if (error) *error = "no font: " + fontError;
    return false;
  }
  SDL_Rect screen{0, 0, 1024, 768};
  // The usable area leaves out panels and docks; the whole display is asked for when that is not
  // known.
  if (SDL_GetDisplayUsableBounds(0, &screen) != 0) SDL_GetDisplayBounds(0, &screen);
  const MessageBoxLayout layout = LayOutMessageBox(*font, text, screen.w, screen.h);
  SDL_Window* window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, layout.width,
                       layout.height, SDL_WINDOW_SHOWN | SDL_WINDOW_ALWAYS_ON_TOP);
  if (window == nullptr) {
    if (error) *error = SDL_GetError();
    return false;
  }
  WindowCanvas canvas;
  PaintMessageBox(*font, layout, canvas);
  // The source surface borrows the canvas's pixels without a copy, so the canvas must outlive each
  // call, and freeing the surface leaves the pixels alone. The target belongs to the window and is
  // not freed here. It is fetched anew each time because SDL may replace it.
  const auto show = [&] {
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (target == nullptr) return;
    SDL_Surface* source =
        SDL_CreateRGBSurfaceWithFormatFrom(canvas.bgra.data(), canvas.width, canvas.height, 32,
                                           canvas.width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (source == nullptr) return;
    SDL_BlitSurface(source, nullptr, target, nullptr);
    SDL_FreeSurface(source);
    SDL_UpdateWindowSurface(window);
  };
  show();
  SDL_RaiseWindow(window);
  const Uint32 id = SDL_GetWindowID(window);
  const int connection = SdlX11ConnectionFd(window);
  bool answered = false;
  while (!answered && !QuitSignalled()) {
    SDL_Event event;
    // SDL's queue is emptied before the wait below. Events that SDL has already read from the X
    // connection would not make its descriptor readable again, so waiting with some left could
    // block.
    while (!answered && SDL_PollEvent(&event)) {
      switch (event.type) {
        case SDL_QUIT:
          answered = true;
          break;
        case SDL_KEYDOWN:
          answered = event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER ||
                     event.key.keysym.sym == SDLK_ESCAPE || event.key.keysym.sym == SDLK_SPACE;
          break;
        case SDL_MOUSEBUTTONUP: {
          const RECT& b = layout.button;
          // Only the release is tested, with the right and bottom edges outside the button, as
          // they are when it is painted.
          answered = event.button.windowID == id && event.button.button == SDL_BUTTON_LEFT &&
                     event.button.x >= b.left && event.button.x < b.right &&
                     event.button.y >= b.top && event.button.y < b.bottom;
          break;
        }
        case SDL_WINDOWEVENT:
          // Leaves the switch, not the loop: other windows' events are dropped.
          if (event.window.windowID != id) break;
          if (event.window.event == SDL_WINDOWEVENT_CLOSE) answered = true;
          if (event.window.event == SDL_WINDOWEVENT_EXPOSED) show();
          break;
        default:
          break;
      }
    }
    // Without this an answer would be followed by one more wait, which may have no time limit.
    if (answered) break;
    // Until the X server or the signal has something: SDL's own wait would not wake on a
    // signal.
    if (connection >= 0) {
      pollfd waits[2] = {{connection, POLLIN, 0}, {QuitSignalFd(), POLLIN, 0}};
      // The signal's descriptor is watched only when there is one. The result is not looked at:
      // whatever ends the wait, the loop checks the signal and the queue again.
      poll(waits, QuitSignalFd() >= 0 ? 2 : 1, -1);
    } else {
      // Another video system: its events are looked at every 20 ms.
      WaitForQuitSignal(20);
    }
  }
  SDL_DestroyWindow(window);
  return true;
}

}  // namespace vistrello
