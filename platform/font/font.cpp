/*
 * Lays out UTF-16 text with FreeType, composes it into a BGRA image and draws that image as one
 * textured quad. Create finds a face through fontconfig, decides which styles to synthesise and
 * fixes the size. RenderText then measures, or places glyphs and merges their cached coverage.
 * DrawText puts the result into a texture and reuses it while text, rectangle, clip, flags and
 * colour stay the same. Loading a glyph overwrites its face's single slot, so what is needed from
 * it is copied before the next load.
 */
#include "platform/font/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "document/archive.h"
#include "platform/gfx/device.h"

namespace vistrello {
namespace {

constexpr const char* kFallbackFamily = "DejaVu Sans";
constexpr const char* kFallbackPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Rendered glyphs kept per font, in bytes of coverage.
constexpr std::size_t kGlyphCacheBytes = 16u << 20;

// Lines of code points; "\r\n", "\n" and "\r" each end a line.
std::vector<std::vector<char32_t>> SplitLines(std::u16string_view s) {
  // There is one line from the start, and a break opens another, so "a\n" gives two lines, the
  // second empty, and both count towards the height.
  std::vector<std::vector<char32_t>> lines(1);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n') ++i;
      lines.emplace_back();
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      // The pair D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Half of a surrogate pair on its own is no character; the replacement character stands in
      // for it.
      c = 0xFFFD;
    }
    lines.back().push_back(c);
  }
  return lines;
}

// A font file may hold several faces, so a path needs an index to name one of them.
struct FaceFile {
  std::string path;
  int index = 0;
};

// Completes `pattern` (taken over) with the weight, slant and scalability
// wanted and asks fontconfig for its best face.
bool MatchPattern(FcPattern* pattern, int weight, bool italic, FaceFile* out) {
  // fontconfig has its own weight scale, on which OpenType 400 is 80 and 700 is 200, hence the
  // conversion.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // fontconfig expects both substitutions to have run on a pattern before it is matched.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  // The pattern is released here on success and failure alike; the callers must not touch it
  // afterwards.
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* file = nullptr;
  int index = 0;
  bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
  if (ok) {
    // The file string belongs to the match, so it is copied before the match is destroyed.
    out->path = reinterpret_cast<const char*>(file);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) out->index = index;
  }
  FcPatternDestroy(match);
  return ok;
}

// fontconfig's best match for the family, weight and slant (it substitutes a
// similar face for one that is not installed).
bool MatchFace(const std::string& family, int weight, bool italic, FaceFile* out) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  // Without a family name the pattern leaves the choice to fontconfig's configured defaults.
  if (!family.empty())
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  return MatchPattern(pattern, weight, italic, out);
}

// The face fontconfig offers for character `c` (a face that has it).
bool MatchFaceFor(char32_t c, int weight, bool italic, FaceFile* out) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  FcCharSet* chars = FcCharSetCreate();
  FcCharSetAddChar(chars, static_cast<FcChar32>(c));
  FcPatternAddCharSet(pattern, FC_CHARSET, chars);
  // The pattern holds its own reference to the character set, so the local one can go.
  FcCharSetDestroy(chars);
  return MatchPattern(pattern, weight, italic, out);
}

// Glyph identifiers carry the face in their top byte: 0 the chosen face,
// k > 0 fallback face k - 1 (for characters the chosen face lacks).
constexpr int kFaceShift = 24;
// The lower 24 bits are the glyph's index in its face: 0x02000041 means glyph 0x41 of
// fallbacks[1].
constexpr FT_UInt kGlyphMask = (FT_UInt{1} << kFaceShift) - 1;
// At most this many fallback faces per font.
constexpr std::size_t kMaxFallbackFaces = 16;

// A rendered glyph's coverage.
struct Glyph {
  int left = 0;  // from the pen position to the bitmap's left column
  int top = 0;   // from the baseline up to the bitmap's top row
  int width = 0, rows = 0;
  // One byte per pixel in rows of exactly `width` bytes, without padding; empty for a glyph
  // without ink, such as a space.
  std::vector<std::uint8_t> coverage;
};

// A glyph placed by the layout: pen position on its line's baseline.
struct PlacedGlyph {
  FT_UInt index;
  // 64 bits wide, so that rectangles near the 32-bit limits and very long texts do not overflow.
  std::int64_t penX, baseline;
};

}  // namespace

struct Font::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::string path;
  // Styles to be synthesised because the chosen face lacks them; the weight and slant that were
  // asked for are kept separately below, for finding fallback faces.
  bool bold = false, italic = false;
  int ascent = 0, descent = 0;
  int weight = 400;
  bool wantItalic = false;
  // In 1/64 pixel. Fallback faces opened later are given the same size.
  FT_F26Dot6 charSize = 64;
  // Faces for characters the chosen face lacks, and which face (0: none,
  // k: fallbacks[k - 1]) serves a character.
  std::vector<FT_Face> fallbacks;
  // Runs parallel to `fallbacks`, so that a file already opened is found again by its path.
  std::vector<std::string> fallbackPaths;
  std::unordered_map<char32_t, std::uint32_t> fallbackFor;
  std::unordered_map<FT_UInt, FT_Pos> advances;  // 26.6, with the synthesised styles
  std::unordered_map<FT_UInt, Glyph> glyphs;
  std::size_t glyphBytes = 0;

  // Device side.
  gfx::Device* device = nullptr;
  std::shared_ptr<gfx::VertexBuffer> quad;
  std::shared_ptr<gfx::Texture> texture;
  // Whatever the image depends on has to be in the key, or DrawText would show an outdated
  // texture. The font's size and styles are left out because they are fixed once Create has
  // finished.
  struct Key {
    std::u16string text;
    RECT rect, clip;
    std::uint32_t flags = 0;
    D3DCOLOR color = 0;
    bool operator==(const Key&) const = default;
  } key;
  RECT textureBounds;

  // Faces go before the library, since FT_Done_FreeType releases whatever faces are still open and
  // their handles would then be dead.
  ~Impl() {
    for (FT_Face f : fallbacks) FT_Done_Face(f);
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  bool Open(const FaceFile& file) {
    if (face) {
      FT_Done_Face(face);
      face = nullptr;
    }
    // After a failure the handle must be null, because the destructor and the next Open release a
    // non-null one.
    if (FT_New_Face(library, file.path.c_str(), file.index, &face) != 0) {
      face = nullptr;
      return false;
    }
    // Sizes are computed from the em square and outlines are slanted or thickened, neither of
    // which a bitmap-only face offers.
    if (!FT_IS_SCALABLE(face)) {
      FT_Done_Face(face);
      face = nullptr;
      return false;
    }
    path = file.path;
    return true;
  }

  // GDI sizes a TrueType face by its Windows ascent and descent (OS/2 table): a
  // positive height is their sum in pixels, a negative one the em size.
  void SetSize(int height) {
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    double up = face->ascender, down = -face->descender;
    // FreeType marks a missing OS/2 table with version 0xFFFF. The face's general ascender and
    // descender serve then, and an 80/20 split of the em if those add up to nothing.
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
      up = os2->usWinAscent;
      down = os2->usWinDescent;
    }
    if (up + down <= 0) {
      up = face->units_per_EM * 0.8;
      down = face->units_per_EM * 0.2;
    }
    const double em = face->units_per_EM > 0 ? face->units_per_EM : 2048;
    if (height == 0) height = kDefaultFontCellHeight;
    height = std::clamp(height, -kMaxFontPixelHeight, kMaxFontPixelHeight);
    double ppem;
    if (height > 0) {
      // With Windows ascent 1900, descent 500, an em of 2048 and height 24, the size is 24 * 2048
      // / 2400 = 20.48 pixels per em and the ascent 19. The descent is the remainder, 5, so the
      // line height equals the requested height despite rounding.
      ppem = height * em / (up + down);
      ascent = static_cast<int>(std::lround(height * up / (up + down)));
      descent = height - ascent;
    } else {
      // For height -24 the same face is 24 pixels per em, with ascent 22 and descent 6: the line
      // is taller than the number given.
      ppem = -height;
      ascent = static_cast<int>(std::lround(up * ppem / em));
      descent = static_cast<int>(std::lround(down * ppem / em));
    }
    // FreeType takes 26.6 units, so 64 is a floor of one pixel. At 72 dpi a point equals a pixel,
    // which lets a pixel size be passed as points.
    const FT_F26Dot6 size = std::max<FT_F26Dot6>(64, std::lround(ppem * 64));
    charSize = size;
    FT_Set_Char_Size(face, 0, size, 72, 72);
  }

  // The face of a glyph identifier.
  FT_Face FaceOf(FT_UInt id) const {
    const std::size_t k = id >> kFaceShift;
    return k == 0 || k > fallbacks.size() ? face : fallbacks[k - 1];
  }

  // The glyph identifier of `c`: from the chosen face, or, when it lacks the
  // character, from a face fontconfig finds for it (0 when none has it).
  FT_UInt GlyphFor(char32_t c) {
    // Control characters are not looked up elsewhere; they give glyph 0 if the chosen face has
    // nothing for them.
    const FT_UInt own = FT_Get_Char_Index(face, c);
    if (own != 0 || c < 0x20) return own;
    auto known = fallbackFor.find(c);
    if (known == fallbackFor.end()) {
      std::uint32_t slot = 0;
      FaceFile file;
      // An offer of the chosen file itself is useless, since that face has just been found to lack
      // the character.
      if (MatchFaceFor(c, weight, wantItalic, &file) && file.path != path) {
        const auto same = std::find(fallbackPaths.begin(), fallbackPaths.end(), file.path);
        if (same != fallbackPaths.end()) {
          slot = static_cast<std::uint32_t>(same - fallbackPaths.begin()) + 1;
        } else if (fallbacks.size() < kMaxFallbackFaces) {
          FT_Face extra = nullptr;
          if (FT_New_Face(library, file.path.c_str(), file.index, &extra) == 0) {
            if (FT_IS_SCALABLE(extra)) {
              // A fallback needs the Unicode charmap and the font's size before any glyph is taken
              // from it.
              FT_Select_Charmap(extra, FT_ENCODING_UNICODE);
              FT_Set_Char_Size(extra, 0, charSize, 72, 72);
              fallbacks.push_back(extra);
              fallbackPaths.push_back(file.path);
              slot = static_cast<std::uint32_t>(fallbacks.size());
            } else {
              FT_Done_Face(extra);
            }
          }
        }
      }
      // Failures are stored as 0 too, so fontconfig is asked at most once for a character.
      known = fallbackFor.emplace(c, slot).first;
    }
    if (known->second == 0) return 0;
    // A face reused by its path may still lack the character, and an index above 24 bits would run
    // into the face byte; both cases count as not found.
    const FT_UInt index = FT_Get_Char_Index(fallbacks[known->second - 1], c);
    if (index == 0 || index > kGlyphMask) return 0;
    return index | (static_cast<FT_UInt>(known->second) << kFaceShift);
  }

  // Loads a glyph into its face's slot with the synthesised styles applied.
  bool Load(FT_UInt id) {
    FT_Face f = FaceOf(id);
    const FT_UInt index = id & kGlyphMask;
    // If the glyph cannot be loaded, glyph 0 of the same face, its missing-character shape, is
    // tried instead.
    if (FT_Load_Glyph(f, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0 &&
        FT_Load_Glyph(f, 0, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0)
      return false;
    if (italic) FT_GlyphSlot_Oblique(f->glyph);
    if (bold) FT_GlyphSlot_Embolden(f->glyph);
    return true;
  }

  FT_Pos Advance(FT_UInt index) {
    auto found = advances.find(index);
    if (found != advances.end()) return found->second;
    // A glyph that cannot be loaded has width 0, and that result is cached as well.
    const FT_Pos advance = Load(index) ? FaceOf(index)->glyph->advance.x : 0;
    advances.emplace(index, advance);
    return advance;
  }

  // The rendered glyph; the reference holds until the next call (the cache is
  // emptied when it grows past its budget).
  const Glyph& GetGlyph(FT_UInt index) {
    auto found = glyphs.find(index);
    if (found != glyphs.end()) return found->second;
    Glyph g;
    // On failure the empty glyph is cached, so it is not tried again while it stays in the cache.
    if (Load(index) && FT_Render_Glyph(FaceOf(index)->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_GlyphSlot slot = FaceOf(index)->glyph;
      const FT_Bitmap& bm = slot->bitmap;
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.buffer) {
        g.width = static_cast<int>(bm.width);
        g.rows = static_cast<int>(bm.rows);
        g.coverage.resize(static_cast<std::size_t>(g.width) * g.rows);
        for (int y = 0; y < g.rows; ++y) {
          // FreeType's rows may be padded to `pitch` bytes; copying row by row packs them to
          // `width`.
          const std::uint8_t* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
          std::memcpy(g.coverage.data() + static_cast<std::size_t>(y) * g.width, row, g.width);
        }
      }
    }
    // The cache is emptied before the new glyph goes in, so the returned reference is to a live
    // entry. A glyph larger than the whole budget is still stored.
    if (glyphBytes + g.coverage.size() > kGlyphCacheBytes) {
      glyphs.clear();
      glyphBytes = 0;
    }
    glyphBytes += g.coverage.size();
    return glyphs.emplace(index, std::move(g)).first->second;
  }

  int LineHeight() const { return ascent + descent; }

  // Lays the text out; returns the text height and fills *rect for DT_CALCRECT.
  int Layout(std::u16string_view text, RECT& rect, std::uint32_t flags,
             std::vector<PlacedGlyph>* placed) {
    if (text.empty()) {
      if (flags & DT_CALCRECT) {
        rect.right = rect.left;
        rect.bottom = rect.top;
      }
      return 0;
    }
    const auto lines = SplitLines(text);
    const int lineHeight = LineHeight();
    // Computed in 64 bits and cut to the int range for the return value, since line count times
    // line height may exceed it.
    const std::int64_t total64 = static_cast<std::int64_t>(lines.size()) * lineHeight;
    const int total = static_cast<int>(std::min<std::int64_t>(total64, INT32_MAX));
    const bool kerning = FT_HAS_KERNING(face);

    std::int64_t widest = 0;
    std::int64_t top = rect.top;
    // Vertical alignment matters for drawing and not for measuring. For a rectangle from 10 to 110
    // and three lines of 20, the text starts at 50 with DT_BOTTOM and at 30 with DT_VCENTER.
    if (!(flags & DT_CALCRECT)) {
      if (flags & DT_BOTTOM) {
        top = std::int64_t{rect.bottom} - total;
      } else if (flags & DT_VCENTER) {
        top = (std::int64_t{rect.top} + rect.bottom - total) / 2;
      }
    }
    std::vector<std::pair<FT_UInt, FT_Pos>> line;  // glyph, pen (26.6)
    for (std::size_t l = 0; l < lines.size(); ++l) {
      line.clear();
      // The pen runs in 1/64 pixel along the line, so rounding errors do not add up from glyph to
      // glyph.
      FT_Pos pen = 0;
      FT_UInt previous = 0;
      for (char32_t c : lines[l]) {
        const FT_UInt index = GlyphFor(c);
        // Kerning pairs exist only within the chosen face.
        if (kerning && previous && index && (previous >> kFaceShift) == 0 &&
            (index >> kFaceShift) == 0) {
          FT_Vector delta{};
          if (FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta) == 0)
            pen += delta.x;
        }
        line.emplace_back(index, pen);
        pen += Advance(index);
        previous = index;
      }
      // Rounds to the nearest pixel: a pen of 1000, or 15.625 pixels, gives (1000 + 32) >> 6 = 16.
      const std::int64_t width = (pen + 32) >> 6;
      widest = std::max(widest, width);
      if (!placed) continue;
      std::int64_t x = rect.left;
      if (flags & DT_RIGHT) {
        x = std::int64_t{rect.right} - width;
      } else if (flags & DT_CENTER) {
        x = (std::int64_t{rect.left} + rect.right - width) / 2;
      }
      // Glyph positions refer to the baseline, which lies one ascent below the top of its line.
      const std::int64_t baseline = top + static_cast<std::int64_t>(l) * lineHeight + ascent;
      for (const auto& [index, at] : line)
        placed->push_back({index, x + ((at + 32) >> 6), baseline});
    }
    if (flags & DT_CALCRECT) {
      rect.right = static_cast<std::int32_t>(std::min<std::int64_t>(rect.left + widest, INT32_MAX));
      rect.bottom =
          static_cast<std::int32_t>(std::min<std::int64_t>(rect.top + total64, INT32_MAX));
    }
    return total;
  }
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Font::~Font() = default;

std::unique_ptr<Font> Font::Create(const FontDesc& desc, std::string* error) {
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->library) != 0) {
    // Nulled so that the destructor does not shut down a library that never started.
    impl->library = nullptr;
    if (error) *error = "font: FreeType cannot start";
    return nullptr;
  }
  const int weight = desc.weight <= 0 ? 400 : std::clamp(desc.weight, 1, 1000);
  impl->weight = weight;
  impl->wantItalic = desc.italic;
  FaceFile file;
  // Three attempts in turn: the requested family, the fallback family, then a fixed file that
  // needs no fontconfig match.
  bool open = MatchFace(ToUtf8(desc.face), weight, desc.italic, &file) && impl->Open(file);
  if (!open) open = MatchFace(kFallbackFamily, weight, desc.italic, &file) && impl->Open(file);
  if (!open) open = impl->Open(FaceFile{kFallbackPath, 0});
  if (!open) {
    if (error)
      *error = "font: no face for \"" + ToUtf8(desc.face) + "\" and no fallback " + kFallbackPath;
    return nullptr;
  }
  // Synthesise what the face lacks.
  FT_Face face = impl->face;
  // The weight comes from the OS/2 table where there is one, otherwise from the face's bold flag,
  // read as 700 or 400.
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const int faceWeight = (os2 && os2->version != 0xFFFF && os2->usWeightClass > 0)
                             ? os2->usWeightClass
                             : ((face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400);
  // Asking for 700 from a 400 face thickens the glyphs; a 700 face is used as it is, and a request
  // for 500 is not thickened.
  impl->bold = weight >= 600 && faceWeight < 600;
  impl->italic = desc.italic && !(face->style_flags & FT_STYLE_FLAG_ITALIC);
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  impl->SetSize(desc.height);
  return std::unique_ptr<Font>(new Font(std::move(impl)));
}

int Font::Ascent() const { return impl_->ascent; }
int Font::Descent() const { return impl_->descent; }
int Font::LineHeight() const { return impl_->LineHeight(); }
const std::string& Font::FilePath() const { return impl_->path; }
bool Font::SynthesizedBold() const { return impl_->bold; }
bool Font::SynthesizedItalic() const { return impl_->italic; }

int Font::RenderText(std::u16string_view text, RECT& rect, std::uint32_t flags, D3DCOLOR color,
                     TextImage* image, const RECT* clip) {
  // Cleared first, so that a return without visible text leaves an empty image and not an earlier
  // result.
  if (image) *image = TextImage{};
  std::vector<PlacedGlyph> placed;
  const bool measure = (flags & DT_CALCRECT) != 0;
  Impl& d = *impl_;
  // Placement is skipped when just the height is wanted. The height covers all lines, including
  // those clipped away later.
  const int height = d.Layout(text, rect, flags, measure || !image ? nullptr : &placed);
  if (measure || !image || placed.empty()) return height;

  // The visible region: the rectangle (unless DT_NOCLIP) and the clip.
  std::int64_t left = INT32_MIN, top = INT32_MIN, right = INT32_MAX, bottom = INT32_MAX;
  if (!(flags & DT_NOCLIP)) {
    left = rect.left;
    top = rect.top;
    right = rect.right;
    bottom = rect.bottom;
  }
  if (clip) {
    left = std::max<std::int64_t>(left, clip->left);
    top = std::max<std::int64_t>(top, clip->top);
    right = std::min<std::int64_t>(right, clip->right);
    bottom = std::min<std::int64_t>(bottom, clip->bottom);
  }
  if (right <= left || bottom <= top) return height;

  // Glyphs reach at most about a line height beyond their cell; farther ones are
  // not rendered at all.
  const std::int64_t reach = d.LineHeight() + 2;
  // The first pass finds the visible glyphs and the box around their ink, the second merges them.
  // Indices are kept between the passes, not glyph references, because GetGlyph may empty its
  // cache at any call.
  std::vector<std::size_t> visible;
  std::int64_t inkLeft = INT64_MAX, inkTop = INT64_MAX, inkRight = INT64_MIN, inkBottom = INT64_MIN;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const PlacedGlyph& p = placed[i];
    // With a line height of 20 the reach is 22, so a glyph on baseline 300 is skipped for a region
    // ending at 250, as 300 - 44 is already past it.
    if (p.penX + reach * 2 < left || p.penX - reach >= right || p.baseline + reach < top ||
        p.baseline - reach * 2 >= bottom)
      continue;
    const Glyph& g = d.GetGlyph(p.index);
    if (g.coverage.empty()) continue;
    // The glyph's box is cut to the visible region; `top` counts upwards from the baseline, hence
    // the subtraction below.
    const std::int64_t x0 = std::max(p.penX + g.left, left);
    const std::int64_t y0 = std::max(p.baseline - g.top, top);
    const std::int64_t x1 = std::min(p.penX + g.left + g.width, right);
    const std::int64_t y1 = std::min(p.baseline - g.top + g.rows, bottom);
    if (x1 <= x0 || y1 <= y0) continue;
    visible.push_back(i);
    inkLeft = std::min(inkLeft, x0);
    inkTop = std::min(inkTop, y0);
    inkRight = std::max(inkRight, x1);
    inkBottom = std::max(inkBottom, y1);
  }
  if (visible.empty()) return height;
  // Limits the memory one text can claim. What lies beyond the limit to the right or below is cut
  // off.
  inkRight = std::min(inkRight, inkLeft + kMaxTextImageSide);
  inkBottom = std::min(inkBottom, inkTop + kMaxTextImageSide);

  const int w = static_cast<int>(inkRight - inkLeft), h = static_cast<int>(inkBottom - inkTop);
  std::vector<std::uint8_t> coverage(static_cast<std::size_t>(w) * h, 0);
  for (std::size_t i : visible) {
    const PlacedGlyph& p = placed[i];
    const Glyph& g = d.GetGlyph(p.index);
    // The glyph's own top-left corner is needed again to find the source pixel: x - gx and y - gy
    // index its coverage, x - inkLeft and y - inkTop the shared one.
    const std::int64_t gx = p.penX + g.left, gy = p.baseline - g.top;
    const std::int64_t x0 = std::max(gx, inkLeft), x1 = std::min(gx + g.width, inkRight);
    const std::int64_t y0 = std::max(gy, inkTop), y1 = std::min(gy + g.rows, inkBottom);
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::uint8_t* src = g.coverage.data() + (y - gy) * g.width;
      std::uint8_t* dst = coverage.data() + (y - inkTop) * w;
      for (std::int64_t x = x0; x < x1; ++x) {
        // Neighbouring glyphs may overlap by a pixel: keep the stronger coverage.
        dst[x - inkLeft] = std::max(dst[x - inkLeft], src[x - gx]);
      }
    }
  }
  // The bounds are in the coordinates of the caller's rectangle, so the image can be placed
  // without further offsets.
  image->bounds = {static_cast<std::int32_t>(inkLeft), static_cast<std::int32_t>(inkTop),
                   static_cast<std::int32_t>(inkRight), static_cast<std::int32_t>(inkBottom)};
  image->width = w;
  image->height = h;
  image->bgra.resize(coverage.size() * 4);
  // Colour is not multiplied by coverage: every pixel has the full colour and coverage goes into
  // alpha alone, as the SrcAlpha blending in DrawText expects.
  const std::uint8_t b = color & 0xFF, g = (color >> 8) & 0xFF, r = (color >> 16) & 0xFF;
  const unsigned a = color >> 24;
  for (std::size_t i = 0; i < coverage.size(); ++i) {
    std::uint8_t* px = image->bgra.data() + i * 4;
    px[0] = b;
    px[1] = g;
    px[2] = r;
    // Adding 127 rounds the division: coverage 128 with alpha 128 gives 16511 / 255 = 64, and 255
    // with 255 stays 255.
    px[3] = static_cast<std::uint8_t>((coverage[i] * a + 127) / 255);
  }
  return height;
}

namespace {

// The member order follows the vertex format below: a transformed position with rhw, then one pair
// of texture coordinates.
struct TextVertex {
  float x, y, z, rhw, u, v;
};
constexpr std::uint32_t kTextFvf = gfx::FVF::XYZRHW | gfx::FVF::Tex1;

// Saves the states the text drawing changes and puts them back when it goes.
class SavedStates {
 public:
  explicit SavedStates(gfx::Device& device) : device_(device) {
    for (std::size_t i = 0; i < kRender.size(); ++i) render_[i] = device.GetRenderState(kRender[i]);
    for (std::uint32_t s = 0; s < 2; ++s)
      for (std::size_t i = 0; i < kStage.size(); ++i)
        stage_[s][i] = device.GetTextureStageState(s, kStage[i]);
    for (std::size_t i = 0; i < kSampler.size(); ++i)
      sampler_[i] = device.GetSamplerState(0, kSampler[i]);
    texture_ = device.GetTexture(0);
    fvf_ = device.GetFVF();
    program_ = device.GetProgram();
  }
  ~SavedStates() {
    for (std::size_t i = 0; i < kRender.size(); ++i) device_.SetRenderState(kRender[i], render_[i]);
    for (std::uint32_t s = 0; s < 2; ++s)
      for (std::size_t i = 0; i < kStage.size(); ++i)
        device_.SetTextureStageState(s, kStage[i], stage_[s][i]);
    for (std::size_t i = 0; i < kSampler.size(); ++i)
      device_.SetSamplerState(0, kSampler[i], sampler_[i]);
    device_.SetTexture(0, texture_);
    device_.SetFVF(fvf_);
    device_.SetProgram(program_);
    // The vertex stream is not saved but unbound, so the caller has to bind its own again before
    // its next draw.
    device_.SetStreamSource(0, nullptr, 0, 0);
  }

  // A state that DrawText sets must be listed in these arrays, or its value would leak into the
  // drawing that follows.
  static constexpr std::array kRender = {
      gfx::RenderState::AlphaBlendEnable,
      gfx::RenderState::SrcBlend,
      gfx::RenderState::DestBlend,
      gfx::RenderState::BlendOp,
      gfx::RenderState::SeparateAlphaBlendEnable,
      gfx::RenderState::AlphaTestEnable,
      gfx::RenderState::ZEnable,
      gfx::RenderState::ZWriteEnable,
      gfx::RenderState::CullMode,
      gfx::RenderState::FillMode,
      gfx::RenderState::FogEnable,
      gfx::RenderState::StencilEnable,
      gfx::RenderState::ColorWriteEnable,
      gfx::RenderState::ScissorTestEnable,
  };
  static constexpr std::array kStage = {
      gfx::TextureStageState::ColorOp,       gfx::TextureStageState::ColorArg1,
      gfx::TextureStageState::AlphaOp,       gfx::TextureStageState::AlphaArg1,
      gfx::TextureStageState::TexCoordIndex, gfx::TextureStageState::TextureTransformFlags,
  };
  static constexpr std::array kSampler = {
      gfx::SamplerState::AddressU,  gfx::SamplerState::AddressV,  gfx::SamplerState::MagFilter,
      gfx::SamplerState::MinFilter, gfx::SamplerState::MipFilter,
  };

 private:
  gfx::Device& device_;
  // The saved values sit at the same positions as their states in the lists above.
  std::array<std::uint32_t, kRender.size()> render_{};
  std::array<std::array<std::uint32_t, kStage.size()>, 2> stage_{};
  std::array<std::uint32_t, kSampler.size()> sampler_{};
  std::shared_ptr<gfx::Texture> texture_;
  std::uint32_t fvf_ = 0;
  std::shared_ptr<gfx::Program> program_;
};

}  // namespace

int Font::DrawText(gfx::Device& device, std::u16string_view text, RECT& rect, std::uint32_t flags,
                   D3DCOLOR color) {
  // Measuring touches neither the device nor the cached texture.
  if (flags & DT_CALCRECT) return RenderText(text, rect, flags, color, nullptr);
  Impl& d = *impl_;
  // Texture and vertex buffer belong to the device that created them, so a change of device
  // discards both.
  if (d.device != &device) {
    OnLostDevice();
    d.device = &device;
  }
  // Without a render target the clip stays empty; the height is still computed, but nothing is
  // drawn.
  RECT clip;
  if (auto target = device.GetRenderTarget(0)) {
    const gfx::SurfaceDesc desc = target->GetDesc();
    clip.right = static_cast<std::int32_t>(std::min<std::uint32_t>(desc.width, INT32_MAX));
    clip.bottom = static_cast<std::int32_t>(std::min<std::uint32_t>(desc.height, INT32_MAX));
  }
  Impl::Key key{std::u16string(text), rect, clip, flags, color};
  int height = 0;
  if (!d.texture || !(key == d.key)) {
    // The old texture goes first, so after a failure further down the next call starts again
    // instead of drawing stale text.
    d.texture.reset();
    TextImage image;
    height = RenderText(text, rect, flags, color, &image, &clip);
    // Blank or fully clipped text creates no texture, so it is laid out anew on every call.
    if (image.empty()) return height;
    auto texture = device.CreateTexture(image.width, image.height, 1, gfx::Usage::None,
                                        gfx::Format::A8R8G8B8, gfx::Pool::Managed);
    if (!texture) return height;
    gfx::LockedRect locked = texture->LockRect(0);
    if (!locked.bits) return height;
    // Copied by rows because the texture's pitch may be larger than the four bytes per pixel of
    // the image.
    for (int y = 0; y < image.height; ++y) {
      std::memcpy(
          static_cast<std::uint8_t*>(locked.bits) + static_cast<std::ptrdiff_t>(y) * locked.pitch,
          image.bgra.data() + static_cast<std::size_t>(y) * image.width * 4,
          static_cast<std::size_t>(image.width) * 4);
    }
    texture->UnlockRect(0);
    // Texture, key and bounds are replaced together, once the upload is complete.
    d.texture = std::move(texture);
    d.key = std::move(key);
    d.textureBounds = image.bounds;
  } else {
    RECT measured = rect;  // the same text again: only its height is needed
    // Measuring writes to its rectangle, so it works on a copy and leaves the caller's as it was.
    height = RenderText(text, measured, flags | DT_CALCRECT, color, nullptr);
  }

  if (!d.quad) {
    d.quad = device.CreateVertexBuffer(4 * sizeof(TextVertex), gfx::Usage::WriteOnly, kTextFvf,
                                       gfx::Pool::Managed);
    if (!d.quad) return height;
  }
  // Pixel centres sit on integers: the quad's edges are half a pixel before them.
  const RECT& b = d.textureBounds;
  // Bounds from 10 to 20 become edges at 9.5 and 19.5, so ten texels fall exactly on pixels 10 to
  // 19.
  const float x0 = b.left - 0.5f, y0 = b.top - 0.5f, x1 = b.right - 0.5f, y1 = b.bottom - 0.5f;
  // Strip order: top left, top right, bottom left, bottom right. An rhw of 1 marks the positions
  // as finished screen coordinates.
  const TextVertex quad[4] = {
      {x0, y0, 0, 1, 0, 0}, {x1, y0, 0, 1, 1, 0}, {x0, y1, 0, 1, 0, 1}, {x1, y1, 0, 1, 1, 1}};
  void* data = nullptr;
  if (gfx::Failed(d.quad->Lock(0, 0, &data)) || !data) return height;
  std::memcpy(data, quad, sizeof(quad));
  d.quad->Unlock();

  // Must be created before the first state change; its destructor restores the states when the
  // function returns, after the draw.
  SavedStates saved(device);
  using gfx::RenderState;
  device.SetRenderState(RenderState::AlphaBlendEnable, 1);
  device.SetRenderState(RenderState::SrcBlend, static_cast<std::uint32_t>(gfx::Blend::SrcAlpha));
  device.SetRenderState(RenderState::DestBlend,
                        static_cast<std::uint32_t>(gfx::Blend::InvSrcAlpha));
  device.SetRenderState(RenderState::BlendOp, static_cast<std::uint32_t>(gfx::BlendOp::Add));
  device.SetRenderState(RenderState::SeparateAlphaBlendEnable, 0);
  device.SetRenderState(RenderState::AlphaTestEnable, 0);
  device.SetRenderState(RenderState::ZEnable, 0);
  device.SetRenderState(RenderState::ZWriteEnable, 0);
  device.SetRenderState(RenderState::CullMode, static_cast<std::uint32_t>(gfx::Cull::None));
  device.SetRenderState(RenderState::FillMode, static_cast<std::uint32_t>(gfx::FillMode::Solid));
  device.SetRenderState(RenderState::FogEnable, 0);
  device.SetRenderState(RenderState::StencilEnable, 0);
  device.SetRenderState(RenderState::ColorWriteEnable, 0xF);
  device.SetRenderState(RenderState::ScissorTestEnable, 0);
  using gfx::TextureStageState;
  const auto selectTexture = static_cast<std::uint32_t>(gfx::TextureOp::SelectArg1);
  // Colour and alpha come from the texture alone, since the text colour is already in its pixels.
  device.SetTextureStageState(0, TextureStageState::ColorOp, selectTexture);
  device.SetTextureStageState(0, TextureStageState::ColorArg1, gfx::TextureArg::Texture);
  device.SetTextureStageState(0, TextureStageState::AlphaOp, selectTexture);
  device.SetTextureStageState(0, TextureStageState::AlphaArg1, gfx::TextureArg::Texture);
  device.SetTextureStageState(0, TextureStageState::TexCoordIndex, 0);
  device.SetTextureStageState(0, TextureStageState::TextureTransformFlags,
                              gfx::TextureTransformFlags::Disable);
  const auto disable = static_cast<std::uint32_t>(gfx::TextureOp::Disable);
  // Disabling stage 1 ends the texture cascade, so later stages left set by the caller have no
  // effect.
  device.SetTextureStageState(1, TextureStageState::ColorOp, disable);
  device.SetTextureStageState(1, TextureStageState::AlphaOp, disable);
  const auto clamp = static_cast<std::uint32_t>(gfx::TextureAddress::Clamp);
  const auto point = static_cast<std::uint32_t>(gfx::TextureFilter::Point);
  device.SetSamplerState(0, gfx::SamplerState::AddressU, clamp);
  device.SetSamplerState(0, gfx::SamplerState::AddressV, clamp);
  // Texels map one to one to pixels, so point sampling keeps the glyph edges as rendered.
  device.SetSamplerState(0, gfx::SamplerState::MagFilter, point);
  device.SetSamplerState(0, gfx::SamplerState::MinFilter, point);
  device.SetSamplerState(0, gfx::SamplerState::MipFilter,
                         static_cast<std::uint32_t>(gfx::TextureFilter::None));
  // No program means the fixed pipeline, which the texture stages set above depend on.
  device.SetProgram(nullptr);
  device.SetTexture(0, d.texture);
  device.SetFVF(kTextFvf);
  device.SetStreamSource(0, d.quad, 0, sizeof(TextVertex));
  device.DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
  return height;
}

// Also called by DrawText when the device changes. Glyphs and metrics live in main memory and are
// kept.
void Font::OnLostDevice() {
  impl_->texture.reset();
  impl_->quad.reset();
  impl_->device = nullptr;
}

// Nothing to do, because DrawText creates its texture and buffer again when they are absent.
void Font::OnResetDevice() {}

// Fills lines greedily, word by word, within paragraphs ended by '\n'. Runs of spaces shrink to
// one, and a paragraph without words adds no line.
std::vector<std::u16string> WrapText(Font& font, std::u16string_view text, int maxWidth) {
  std::vector<std::u16string> lines;
  std::size_t paragraphStart = 0;
  while (paragraphStart <= text.size()) {
    std::size_t paragraphEnd = text.find(u'\n', paragraphStart);
    if (paragraphEnd == std::u16string_view::npos) paragraphEnd = text.size();
    const std::u16string_view paragraph =
        text.substr(paragraphStart, paragraphEnd - paragraphStart);
    // Steps past the '\n'. After the last paragraph this is size + 1, which ends the loop.
    paragraphStart = paragraphEnd + 1;
    std::u16string line;
    std::size_t pos = 0;
    while (pos < paragraph.size()) {
      while (pos < paragraph.size() && (paragraph[pos] == u' ' || paragraph[pos] == u'\r')) ++pos;
      std::size_t end = paragraph.find_first_of(u" \r", pos);
      if (end == std::u16string_view::npos) end = paragraph.size();
      // Just trailing blanks were left in the paragraph.
      if (end == pos) break;
      std::u16string word(paragraph.substr(pos, end - pos));
      pos = end;
      std::u16string candidate = line.empty() ? word : line + u" " + word;
      RECT r{0, 0, 0, 0};
      // The whole candidate line is measured, not the word alone, so that the space and any
      // kerning are included.
      font.RenderText(candidate, r, DT_CALCRECT, 0, nullptr);
      // The first word of a line is accepted at any width, so a word wider than maxWidth gets a
      // line of its own and is not broken.
      if (!line.empty() && r.right - r.left > maxWidth) {
        lines.push_back(line);
        line = word;
      } else {
        line = candidate;
      }
    }
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace vistrello
