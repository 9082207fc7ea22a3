// Fonts for text layers: a face found by name through fontconfig, rasterised with
// FreeType, laid out and drawn as the Direct3D font's DrawText does (alignment flags,
// line breaks, measuring with DT_CALCRECT). Each line is shaped with HarfBuzz (joined
// Arabic, marks, ligatures) and put in visual order with FriBidi (right-to-left runs);
// characters the face lacks come from faces fontconfig finds for them, emoji from a
// colour face, in colour.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d3dtypes.h"

namespace vistrello::gfx {
class Device;
}

namespace vistrello {

// DrawText format flags (values of the Windows DT_* flags). Top and left are 0.
constexpr std::uint32_t DT_TOP = 0x0;
constexpr std::uint32_t DT_LEFT = 0x0;
constexpr std::uint32_t DT_CENTER = 0x1;
constexpr std::uint32_t DT_RIGHT = 0x2;
constexpr std::uint32_t DT_VCENTER = 0x4;
constexpr std::uint32_t DT_BOTTOM = 0x8;
constexpr std::uint32_t DT_NOCLIP = 0x100;
constexpr std::uint32_t DT_CALCRECT = 0x400;

// What a font is made from. height follows GDI: negative = character (em) height in
// pixels, positive = cell height (ascent + descent) in pixels, 0 = a default size.
// weight 100..900 (400 regular, 700 bold; 0 = regular).
struct FontDesc {
  std::int32_t height = 32;
  std::int32_t weight = 700;
  bool italic = false;
  std::u16string face = u"Arial";
};

// Cell height used for a height of 0.
constexpr int kDefaultFontCellHeight = 16;
// Heights beyond this many pixels are drawn at this size.
constexpr int kMaxFontPixelHeight = 2048;
// Text images are at most this many pixels on a side.
constexpr int kMaxTextImageSide = 8192;

// Rasterised text: A8R8G8B8 pixels (memory order B, G, R, A; straight alpha) holding
// the drawing colour with the glyph coverage times the colour's alpha in alpha, and
// colour glyphs (emoji) in their own colours, their alpha times the colour's alpha.
// `bounds` says where the pixels belong in the coordinates of the drawing rectangle;
// rows run top first, `width` * 4 bytes each.
struct TextImage {
  RECT bounds;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;

  bool empty() const { return width <= 0 || height <= 0; }
};

class Font {
 public:
  // Never fails while any font is installed: an unknown face or one that cannot be
  // loaded falls back to DejaVu Sans. Returns nullptr (with *error) otherwise.
  static std::unique_ptr<Font> Create(const FontDesc& desc, std::string* error = nullptr);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Lays the text out in `rect` and rasterises it into *image (when given), clipped to
  // the rectangle (unless DT_NOCLIP) and to *clip (when given). Lines break at "\r\n",
  // "\n" and "\r"; there is no word wrapping. Each line is its own bidirectional
  // paragraph, its direction set by its first strong character; the alignment flags
  // place it whatever its direction. With DT_CALCRECT nothing is drawn and
  // `rect` becomes the rectangle the text needs: left and top kept, right = left +
  // widest line, bottom = top + line count x line height. Returns the height of the
  // text (line count x line height; 0 for empty text).
  int RenderText(std::u16string_view text, RECT& rect, std::uint32_t flags, D3DCOLOR color,
                 TextImage* image, const RECT* clip = nullptr);

  // The same, drawn into the device's current render target with alpha blending
  // (SrcAlpha, InvSrcAlpha). Every state it changes is put back, except stream 0,
  // which is left empty. Call between BeginScene and EndScene.
  int DrawText(gfx::Device& device, std::u16string_view text, RECT& rect, std::uint32_t flags,
               D3DCOLOR color);

  // Device loss: the device objects are released and made again on the next draw.
  void OnLostDevice();
  void OnResetDevice();

  // Metrics in pixels (GDI's tmAscent, tmDescent, tmHeight).
  int Ascent() const;
  int Descent() const;
  int LineHeight() const;
  // The face file in use, and whether bold or italic are synthesised from it.
  const std::string& FilePath() const;
  bool SynthesizedBold() const;
  bool SynthesizedItalic() const;

 private:
  struct Impl;
  explicit Font(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Breaks the text into lines no wider than `maxWidth` pixels at blanks (a word wider
// than the line stands alone); a line break in the text starts a new line.
std::vector<std::u16string> WrapText(Font& font, std::u16string_view text, int maxWidth);

}  // namespace vistrello
