// The player's modal message box: the title as the window's caption, the text wrapped to
// the screen, and an OK button. It is drawn with the player's own font, so it shows with
// any X server, and it ends when the process is asked to end (SIGTERM, SIGINT) as well as on
// OK, Enter, Escape or closing the window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/d3dtypes.h"
#include "shell/screensaver.h"

namespace vistrello {

class Font;

struct MessageBoxLayout {
  int width = 0;  // the window's client area
  int height = 0;
  int lineHeight = 0;
  std::vector<std::u16string> lines;  // the text, wrapped
  RECT text;                          // where the lines go, top first
  RECT button;                        // the OK button
};

// WrapText, with a word wider than the line (a long file name) broken across lines too.
std::vector<std::u16string> WrapMessageText(Font& font, std::u16string_view text, int maxWidth);

// The box for `text` (UTF-8) on a screen of the given size: lines at most about two thirds
// of the screen wide, the box no larger than the screen; lines beyond its height end in
// " ...".
MessageBoxLayout LayOutMessageBox(Font& font, std::string_view text, int screenWidth,
                                  int screenHeight);

// Draws the box into `canvas` (sized here to the layout).
void PaintMessageBox(Font& font, const MessageBoxLayout& layout, WindowCanvas& canvas);

// Shows the box through SDL (its video must be up) until it is answered or the process is
// asked to end. False, with the reason in *error, when it could not be shown.
bool RunMessageBox(const std::string& title, const std::string& text, std::string* error);

}  // namespace vistrello
