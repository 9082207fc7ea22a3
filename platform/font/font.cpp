#include "platform/font/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fribidi.h>
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <utility>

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

// The face fontconfig offers for character `c` (a face that has it), with
// `colour` one with colour glyphs.
bool MatchFaceFor(char32_t c, int weight, bool italic, bool colour, FaceFile* out) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  FcCharSet* chars = FcCharSetCreate();
  FcCharSetAddChar(chars, static_cast<FcChar32>(c));
  FcPatternAddCharSet(pattern, FC_CHARSET, chars);
  FcCharSetDestroy(chars);
  if (colour) FcPatternAddBool(pattern, FC_COLOR, FcTrue);
  return MatchPattern(pattern, weight, italic, out);
}

// Characters shown as emoji (in colour) unless a text presentation selector
// follows them: Unicode's Emoji_Presentation property.
bool IsEmojiPresentation(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},
      {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
      {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},
      {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},
      {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
      {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},
      {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
      {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},
      {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
      {0x1F191, 0x1F19A}, {0x1F1E6, 0x1F1FF}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A},
      {0x1F22F, 0x1F22F}, {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251},
      {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393},
      {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4},
      {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D},
      {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
      {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
      {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC},
      {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A},
      {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FA7C}, {0x1FA80, 0x1FA88},
      {0x1FA90, 0x1FABD}, {0x1FABF, 0x1FAC5}, {0x1FACE, 0x1FADB}, {0x1FAE0, 0x1FAE8},
      {0x1FAF0, 0x1FAF8},
  };
  const auto* end = std::end(kRanges);
  const auto* it = std::upper_bound(std::begin(kRanges), end, c,
                                    [](char32_t v, const auto& r) { return v < r.first; });
  return it != std::begin(kRanges) && c <= (it - 1)->second;
}

// Glyph identifiers carry the face in their top byte: 0 the chosen face,
// k > 0 the k-th fallback face (for characters the chosen face lacks).
constexpr int kFaceShift = 24;
constexpr FT_UInt kGlyphMask = (FT_UInt{1} << kFaceShift) - 1;
// At most this many fallback faces per font.
constexpr std::size_t kMaxFallbackFaces = 16;
// Lines shaped and kept for the texts measured or drawn last.
constexpr std::size_t kShapedTextsKept = 8;

// A rendered glyph: coverage for outline glyphs, premultiplied B, G, R, A for
// colour glyphs (emoji faces), which keep their own colours.
struct Glyph {
  int left = 0;  // from the pen position to the bitmap's left column
  int top = 0;   // from the baseline up to the bitmap's top row
  int width = 0, rows = 0;
  std::vector<std::uint8_t> coverage;
  std::vector<std::uint8_t> bgra;

  bool empty() const { return coverage.empty() && bgra.empty(); }
};

// A glyph placed by the layout: pen position on its line's baseline.
struct PlacedGlyph {
  FT_UInt index;
  // 64 bits wide, so that rectangles near the 32-bit limits and very long texts do not overflow.
  std::int64_t penX, baseline;
};

// A line shaped into glyphs in visual order (left to right), positions in 26.6
// pixels from the line's start and its baseline (y up).
struct ShapedGlyph {
  FT_UInt index;
  FT_Pos x, y;
};
struct ShapedLine {
  std::vector<ShapedGlyph> glyphs;
  FT_Pos width = 0;
};

// Characters that belong with the one before them (marks, joiners, variation
// selectors, emoji modifiers and tags) and stay in its face when it has them.
bool ClingsToPrevious(char32_t c) {
  if (c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) ||
      (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
      (c >= 0xE0020 && c <= 0xE007F))
    return true;
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

// Characters drawn as nothing when a face lacks them (HarfBuzz hides them).
bool IsDefaultIgnorable(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x180B && c <= 0x180F) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

// The script of each character; characters common to all scripts (spaces, digits,
// punctuation) and marks take the script of the text around them.
std::vector<hb_script_t> ResolveScripts(const std::vector<char32_t>& text) {
  hb_unicode_funcs_t* funcs = hb_unicode_funcs_get_default();
  std::vector<hb_script_t> scripts(text.size(), HB_SCRIPT_COMMON);
  hb_script_t last = HB_SCRIPT_COMMON;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const hb_script_t s = hb_unicode_script(funcs, text[i]);
    if (s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN) last = s;
    scripts[i] = last;
  }
  // The characters before the first real script take that script.
  std::size_t first = 0;
  while (first < scripts.size() && scripts[first] == HB_SCRIPT_COMMON) ++first;
  if (first < scripts.size())
    for (std::size_t i = 0; i < first; ++i) scripts[i] = scripts[first];
  return scripts;
}

// Embedding levels of a line by the Unicode bidirectional algorithm, the line
// being its own paragraph whose direction its first strong character sets
// (left to right when there is none), trailing blanks at the paragraph's level.
std::vector<FriBidiLevel> BidiLevels(const std::vector<char32_t>& text) {
  const auto n = static_cast<FriBidiStrIndex>(text.size());
  std::vector<FriBidiLevel> levels(text.size(), 0);
  std::vector<FriBidiCharType> types(text.size());
  std::vector<FriBidiBracketType> brackets(text.size());
  const auto* chars = reinterpret_cast<const FriBidiChar*>(text.data());
  fribidi_get_bidi_types(chars, n, types.data());
  fribidi_get_bracket_types(chars, n, types.data(), brackets.data());
  FriBidiParType direction = FRIBIDI_PAR_ON;
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction,
                                          levels.data()) == 0) {
    std::fill(levels.begin(), levels.end(), FriBidiLevel{0});
    return levels;
  }
  if (fribidi_reorder_line(0, types.data(), n, 0, direction, levels.data(), nullptr, nullptr) == 0)
    std::fill(levels.begin(), levels.end(), FriBidiLevel{0});
  return levels;
}

}  // namespace

struct Font::Impl {
  // A face glyphs come from, with its shaper. Colour bitmap faces (emoji) have
  // fixed sizes: their glyphs and positions are scaled by `scale` to the font's size.
  struct Face {
    FT_Face face = nullptr;
    hb_font_t* shaper = nullptr;
    std::string path;
    bool colour = false;
    double scale = 1.0;
  };

  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::string path;
  bool bold = false, italic = false;
  int ascent = 0, descent = 0;
  int weight = 400;
  bool wantItalic = false;
  FT_F26Dot6 charSize = 64;
  // What synthesised bold adds to each advance (26.6).
  FT_Pos boldAdvance = 0;
  // faces[0] is the chosen face; faces[k] serves characters it lacks, found by
  // fontconfig; fallbackFor says which face (0: none) serves a character the
  // chosen face lacks, colourFor which serves one shown as emoji.
  std::vector<Face> faces;
  std::unordered_map<char32_t, std::uint32_t> fallbackFor;
  std::unordered_map<char32_t, std::uint32_t> colourFor;  // the same for emoji
  hb_buffer_t* buffer = nullptr;
  std::vector<std::pair<std::u16string, std::vector<ShapedLine>>> shaped;  // newest last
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

  ~Impl() {
    if (buffer) hb_buffer_destroy(buffer);
    for (Face& f : faces) {
      if (f.shaper) hb_font_destroy(f.shaper);
      if (f.face && f.face != face) FT_Done_Face(f.face);
    }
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
      ppem = height * em / (up + down);
      ascent = static_cast<int>(std::lround(height * up / (up + down)));
      descent = height - ascent;
    } else {
      ppem = -height;
      ascent = static_cast<int>(std::lround(up * ppem / em));
      descent = static_cast<int>(std::lround(down * ppem / em));
    }
    const FT_F26Dot6 size = std::max<FT_F26Dot6>(64, std::lround(ppem * 64));
    charSize = size;
    FT_Set_Char_Size(face, 0, size, 72, 72);
    // FreeType's emboldening widens every advance by this much.
    boldAdvance = bold ? FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24 : 0;
  }

  // Makes a face ready to shape with: its shaper takes the advances of the
  // glyphs as they are drawn (hinted outlines, or the colour bitmaps).
  void AddShaper(Face& f) {
    f.shaper = hb_ft_font_create_referenced(f.face);
    hb_ft_font_set_load_flags(f.shaper, f.colour ? FT_LOAD_COLOR : FT_LOAD_DEFAULT);
  }

  // Opens a fallback face at the font's size; a bitmap-only face is taken when
  // it has colour glyphs, at its strike nearest above the size.
  bool OpenFallback(const FaceFile& file, Face* out) {
    FT_Face extra = nullptr;
    if (FT_New_Face(library, file.path.c_str(), file.index, &extra) != 0) return false;
    FT_Select_Charmap(extra, FT_ENCODING_UNICODE);
    out->face = extra;
    out->path = file.path;
    if (FT_IS_SCALABLE(extra)) {
      if (FT_Set_Char_Size(extra, 0, charSize, 72, 72) == 0) return true;
    } else if (FT_HAS_COLOR(extra) && FT_HAS_FIXED_SIZES(extra) && extra->num_fixed_sizes > 0) {
      int best = 0;
      for (int i = 1; i < extra->num_fixed_sizes; ++i) {
        const FT_Pos have = extra->available_sizes[best].y_ppem;
        const FT_Pos next = extra->available_sizes[i].y_ppem;
        if ((have < charSize && next > have) || (next >= charSize && next < have)) best = i;
      }
      const FT_Pos strike = extra->available_sizes[best].y_ppem;
      if (strike > 0 && FT_Select_Size(extra, best) == 0) {
        out->colour = true;
        out->scale = static_cast<double>(charSize) / static_cast<double>(strike);
        return true;
      }
    }
    FT_Done_Face(extra);
    out->face = nullptr;
    return false;
  }

  bool Has(std::uint32_t slot, char32_t c) const {
    return FT_Get_Char_Index(faces[slot].face, c) != 0;
  }

  // The face that serves `c`: the chosen one when it has the character, else one
  // fontconfig finds for it (the chosen one, drawing its missing glyph, when none has).
  std::uint32_t SlotFor(char32_t c) {
    if (c < 0x20 || Has(0, c)) return 0;
    return FallbackFor(c, false);
  }

  // The colour face that has `c` (for a character shown as emoji), else SlotFor.
  std::uint32_t ColourSlotFor(char32_t c) {
    if (faces[0].colour && Has(0, c)) return 0;
    const std::uint32_t slot = FallbackFor(c, true);
    return slot != 0 && faces[slot].colour ? slot : SlotFor(c);
  }

  // A face fontconfig finds for `c` (0 when there is none): one with colour
  // glyphs when `colour`.
  std::uint32_t FallbackFor(char32_t c, bool colour) {
    auto& known = colour ? colourFor : fallbackFor;
    const auto found = known.find(c);
    if (found != known.end()) return found->second;
    std::uint32_t slot = 0;
    FaceFile file;
    if (MatchFaceFor(c, weight, wantItalic, colour, &file) && file.path != path) {
      const auto same = std::find_if(faces.begin() + 1, faces.end(),
                                     [&](const Face& f) { return f.path == file.path; });
      if (same != faces.end()) {
        slot = static_cast<std::uint32_t>(same - faces.begin());
      } else if (faces.size() <= kMaxFallbackFaces) {
        Face extra;
        if (OpenFallback(file, &extra)) {
          AddShaper(extra);
          faces.push_back(std::move(extra));
          slot = static_cast<std::uint32_t>(faces.size() - 1);
        }
      }
    }
    if (slot != 0 && !Has(slot, c)) slot = 0;
    known.emplace(c, slot);
    return slot;
  }

  // Loads a glyph into its face's slot with the synthesised styles applied
  // (colour glyphs come as they are).
  bool Load(FT_UInt id) {
    const std::size_t k = id >> kFaceShift;
    const Face& f = faces[k < faces.size() ? k : 0];
    const FT_UInt index = id & kGlyphMask;
    const FT_Int32 flags = f.colour ? FT_LOAD_COLOR : FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP;
    if (FT_Load_Glyph(f.face, index, flags) != 0 && FT_Load_Glyph(f.face, 0, flags) != 0)
      return false;
    if (f.colour) return true;
    if (italic) FT_GlyphSlot_Oblique(f.face->glyph);
    if (bold) FT_GlyphSlot_Embolden(f.face->glyph);
    return true;
  }

  // Scales a premultiplied BGRA bitmap to w x h by averaging the source area
  // under each target pixel.
  static void ScaleBgra(const FT_Bitmap& bm, int w, int h, std::vector<std::uint8_t>* out) {
    out->assign(static_cast<std::size_t>(w) * h * 4, 0);
    const double sx = static_cast<double>(bm.width) / w, sy = static_cast<double>(bm.rows) / h;
    for (int y = 0; y < h; ++y) {
      const double y0 = y * sy, y1 = (y + 1) * sy;
      for (int x = 0; x < w; ++x) {
        const double x0 = x * sx, x1 = (x + 1) * sx;
        double sum[4] = {0, 0, 0, 0}, area = 0;
        for (int v = static_cast<int>(y0);
             v < static_cast<int>(std::ceil(y1)) && v < static_cast<int>(bm.rows); ++v) {
          const double wy = std::min<double>(v + 1, y1) - std::max<double>(v, y0);
          const std::uint8_t* row = bm.buffer + static_cast<std::ptrdiff_t>(v) * bm.pitch;
          for (int u = static_cast<int>(x0);
               u < static_cast<int>(std::ceil(x1)) && u < static_cast<int>(bm.width); ++u) {
            const double wgt = wy * (std::min<double>(u + 1, x1) - std::max<double>(u, x0));
            for (int c = 0; c < 4; ++c) sum[c] += wgt * row[u * 4 + c];
            area += wgt;
          }
        }
        std::uint8_t* px = out->data() + (static_cast<std::size_t>(y) * w + x) * 4;
        for (int c = 0; c < 4; ++c)
          px[c] = area > 0 ? static_cast<std::uint8_t>(std::min(255.0, sum[c] / area + 0.5)) : 0;
      }
    }
  }

  // The rendered glyph; the reference holds until the next call (the cache is
  // emptied when it grows past its budget).
  const Glyph& GetGlyph(FT_UInt index) {
    auto found = glyphs.find(index);
    if (found != glyphs.end()) return found->second;
    Glyph g;
    const std::size_t k = index >> kFaceShift;
    const Face& f = faces[k < faces.size() ? k : 0];
    if (Load(index) && FT_Render_Glyph(f.face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_GlyphSlot slot = f.face->glyph;
      const FT_Bitmap& bm = slot->bitmap;
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.buffer) {
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = static_cast<int>(bm.width);
        g.rows = static_cast<int>(bm.rows);
        g.coverage.resize(static_cast<std::size_t>(g.width) * g.rows);
        for (int y = 0; y < g.rows; ++y) {
          const std::uint8_t* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
          std::memcpy(g.coverage.data() + static_cast<std::size_t>(y) * g.width, row, g.width);
        }
      } else if (bm.pixel_mode == FT_PIXEL_MODE_BGRA && bm.buffer && bm.width > 0 && bm.rows > 0 &&
                 bm.pitch >= static_cast<int>(bm.width) * 4) {
        const double s = f.scale;
        g.left = static_cast<int>(std::lround(slot->bitmap_left * s));
        g.top = static_cast<int>(std::lround(slot->bitmap_top * s));
        g.width = std::clamp(static_cast<int>(std::lround(bm.width * s)), 1, kMaxTextImageSide);
        g.rows = std::clamp(static_cast<int>(std::lround(bm.rows * s)), 1, kMaxTextImageSide);
        ScaleBgra(bm, g.width, g.rows, &g.bgra);
      }
    }
    const std::size_t bytes = g.coverage.size() + g.bgra.size();
    if (glyphBytes + bytes > kGlyphCacheBytes) {
      glyphs.clear();
      glyphBytes = 0;
    }
    glyphBytes += bytes;
    return glyphs.emplace(index, std::move(g)).first->second;
  }

  int LineHeight() const { return ascent + descent; }

  // Shapes a line: characters go to the faces that have them, the line is cut
  // into runs of one face, script and bidirectional level, each run is shaped
  // with HarfBuzz in its direction (with the whole line as context, so letters
  // join across runs), and the runs are put in visual order.
  ShapedLine Shape(const std::vector<char32_t>& text) {
    ShapedLine line;
    if (text.empty()) return line;
    std::vector<std::uint32_t> slots(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char32_t c = text[i];
      const char32_t next = i + 1 < text.size() ? text[i + 1] : 0;
      if (i > 0 && ClingsToPrevious(c) && (IsDefaultIgnorable(c) || Has(slots[i - 1], c)))
        slots[i] = slots[i - 1];
      else if ((IsEmojiPresentation(c) && next != 0xFE0E) || next == 0xFE0F)
        slots[i] = ColourSlotFor(c);
      else
        slots[i] = SlotFor(c);
    }
    const std::vector<hb_script_t> scripts = ResolveScripts(text);
    const std::vector<FriBidiLevel> levels = BidiLevels(text);

    struct Run {
      std::size_t start, length;
      FriBidiLevel level;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (!runs.empty() && slots[i] == slots[runs.back().start] &&
          scripts[i] == scripts[runs.back().start] && levels[i] == runs.back().level) {
        ++runs.back().length;
      } else {
        runs.push_back({i, 1, levels[i]});
      }
    }
    // Visual order: from the highest level down to the lowest odd one, every
    // sequence of runs at that level or above is reversed.
    int highest = 0, lowestOdd = INT_MAX;
    for (const Run& r : runs) {
      highest = std::max<int>(highest, r.level);
      if (r.level & 1) lowestOdd = std::min<int>(lowestOdd, r.level);
    }
    for (int level = highest; level >= lowestOdd && level > 0; --level) {
      for (std::size_t i = 0; i < runs.size();) {
        if (runs[i].level < level) {
          ++i;
          continue;
        }
        std::size_t end = i;
        while (end < runs.size() && runs[end].level >= level) ++end;
        std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i),
                     runs.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
      }
    }

    FT_Pos pen = 0;
    for (const Run& r : runs) {
      const std::uint32_t slot = slots[r.start];
      const Face& f = faces[slot];
      hb_buffer_clear_contents(buffer);
      hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(text.data()),
                          static_cast<int>(text.size()), static_cast<unsigned>(r.start),
                          static_cast<int>(r.length));
      hb_buffer_set_direction(buffer, (r.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
      if (scripts[r.start] != HB_SCRIPT_COMMON) hb_buffer_set_script(buffer, scripts[r.start]);
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(f.shaper, buffer, nullptr, 0);
      unsigned count = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
      for (unsigned i = 0; i < count; ++i) {
        const FT_UInt glyph = info[i].codepoint <= kGlyphMask ? info[i].codepoint : 0;
        const auto scaled = [&](hb_position_t v) {
          return static_cast<FT_Pos>(std::lround(v * f.scale));
        };
        line.glyphs.push_back(
            {glyph | (slot << kFaceShift), pen + scaled(pos[i].x_offset), scaled(pos[i].y_offset)});
        pen += scaled(pos[i].x_advance);
        if (pos[i].x_advance != 0 && !f.colour) pen += boldAdvance;
      }
    }
    line.width = pen;
    return line;
  }

  // The shaped lines of a text (shaped once and kept for the texts used last).
  const std::vector<ShapedLine>& ShapedText(std::u16string_view text) {
    for (auto it = shaped.begin(); it != shaped.end(); ++it) {
      if (it->first == text) {
        if (it + 1 != shaped.end()) std::rotate(it, it + 1, shaped.end());
        return shaped.back().second;
      }
    }
    std::vector<ShapedLine> lines;
    for (const auto& chars : SplitLines(text)) lines.push_back(Shape(chars));
    if (shaped.size() >= kShapedTextsKept) shaped.erase(shaped.begin());
    shaped.emplace_back(std::u16string(text), std::move(lines));
    return shaped.back().second;
  }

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
    const std::vector<ShapedLine>& lines = ShapedText(text);
    const int lineHeight = LineHeight();
    const std::int64_t total64 = static_cast<std::int64_t>(lines.size()) * lineHeight;
    const int total = static_cast<int>(std::min<std::int64_t>(total64, INT32_MAX));

    std::int64_t widest = 0;
    std::int64_t top = rect.top;
    if (!(flags & DT_CALCRECT)) {
      if (flags & DT_BOTTOM) {
        top = std::int64_t{rect.bottom} - total;
      } else if (flags & DT_VCENTER) {
        top = (std::int64_t{rect.top} + rect.bottom - total) / 2;
      }
    }
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const ShapedLine& line = lines[l];
      const std::int64_t width = (line.width + 32) >> 6;
      widest = std::max(widest, width);
      if (!placed) continue;
      std::int64_t x = rect.left;
      if (flags & DT_RIGHT) {
        x = std::int64_t{rect.right} - width;
      } else if (flags & DT_CENTER) {
        x = (std::int64_t{rect.left} + rect.right - width) / 2;
      }
      const std::int64_t baseline = top + static_cast<std::int64_t>(l) * lineHeight + ascent;
      for (const ShapedGlyph& g : line.glyphs)
        placed->push_back({g.index, x + ((g.x + 32) >> 6), baseline - ((g.y + 32) >> 6)});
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
    impl->library = nullptr;
    if (error) *error = "font: FreeType cannot start";
    return nullptr;
  }
  const int weight = desc.weight <= 0 ? 400 : std::clamp(desc.weight, 1, 1000);
  impl->weight = weight;
  impl->wantItalic = desc.italic;
  FaceFile file;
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
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const int faceWeight = (os2 && os2->version != 0xFFFF && os2->usWeightClass > 0)
                             ? os2->usWeightClass
                             : ((face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400);
  impl->bold = weight >= 600 && faceWeight < 600;
  impl->italic = desc.italic && !(face->style_flags & FT_STYLE_FLAG_ITALIC);
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  impl->SetSize(desc.height);
  impl->buffer = hb_buffer_create();
  if (!hb_buffer_allocation_successful(impl->buffer)) {
    if (error) *error = "font: no memory for text shaping";
    return nullptr;
  }
  Impl::Face chosen;
  chosen.face = face;
  chosen.path = impl->path;
  impl->AddShaper(chosen);
  impl->faces.push_back(std::move(chosen));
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
  if (image) *image = TextImage{};
  std::vector<PlacedGlyph> placed;
  const bool measure = (flags & DT_CALCRECT) != 0;
  Impl& d = *impl_;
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
  std::vector<std::size_t> visible;
  std::int64_t inkLeft = INT64_MAX, inkTop = INT64_MAX, inkRight = INT64_MIN, inkBottom = INT64_MIN;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const PlacedGlyph& p = placed[i];
    if (p.penX + reach * 2 < left || p.penX - reach >= right || p.baseline + reach < top ||
        p.baseline - reach * 2 >= bottom)
      continue;
    const Glyph& g = d.GetGlyph(p.index);
    if (g.empty()) continue;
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
  inkRight = std::min(inkRight, inkLeft + kMaxTextImageSide);
  inkBottom = std::min(inkBottom, inkTop + kMaxTextImageSide);

  const int w = static_cast<int>(inkRight - inkLeft), h = static_cast<int>(inkBottom - inkTop);
  std::vector<std::uint8_t> coverage(static_cast<std::size_t>(w) * h, 0);
  std::vector<std::uint8_t> colours;  // premultiplied B, G, R, A of colour glyphs
  for (std::size_t i : visible) {
    const PlacedGlyph& p = placed[i];
    const Glyph& g = d.GetGlyph(p.index);
    const std::int64_t gx = p.penX + g.left, gy = p.baseline - g.top;
    const std::int64_t x0 = std::max(gx, inkLeft), x1 = std::min(gx + g.width, inkRight);
    const std::int64_t y0 = std::max(gy, inkTop), y1 = std::min(gy + g.rows, inkBottom);
    if (!g.bgra.empty()) {
      if (colours.empty()) colours.assign(coverage.size() * 4, 0);
      for (std::int64_t y = y0; y < y1; ++y) {
        const std::uint8_t* src = g.bgra.data() + ((y - gy) * g.width + (x0 - gx)) * 4;
        std::uint8_t* dst = colours.data() + ((y - inkTop) * w + (x0 - inkLeft)) * 4;
        for (std::int64_t x = x0; x < x1; ++x, src += 4, dst += 4) {
          const unsigned keep = 255 - src[3];  // source over what is there
          for (int c = 0; c < 4; ++c)
            dst[c] = static_cast<std::uint8_t>(src[c] + (dst[c] * keep + 127) / 255);
        }
      }
      continue;
    }
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::uint8_t* src = g.coverage.data() + (y - gy) * g.width;
      std::uint8_t* dst = coverage.data() + (y - inkTop) * w;
      for (std::int64_t x = x0; x < x1; ++x) {
        // Neighbouring glyphs may overlap by a pixel: keep the stronger coverage.
        dst[x - inkLeft] = std::max(dst[x - inkLeft], src[x - gx]);
      }
    }
  }
  image->bounds = {static_cast<std::int32_t>(inkLeft), static_cast<std::int32_t>(inkTop),
                   static_cast<std::int32_t>(inkRight), static_cast<std::int32_t>(inkBottom)};
  image->width = w;
  image->height = h;
  image->bgra.resize(coverage.size() * 4);
  const std::uint8_t b = color & 0xFF, g = (color >> 8) & 0xFF, r = (color >> 16) & 0xFF;
  const unsigned a = color >> 24;
  for (std::size_t i = 0; i < coverage.size(); ++i) {
    std::uint8_t* px = image->bgra.data() + i * 4;
    const unsigned ink = colours.empty() ? 0 : colours[i * 4 + 3];
    if (ink == 0) {
      px[0] = b;
      px[1] = g;
      px[2] = r;
      px[3] = static_cast<std::uint8_t>((coverage[i] * a + 127) / 255);
      continue;
    }
    // A colour glyph keeps its colours, over any text in the drawing colour
    // beneath it; the drawing colour's alpha still fades it.
    const std::uint8_t* over = colours.data() + i * 4;
    const unsigned under = coverage[i] * (255 - ink);  // the drawing colour's share x 255
    const unsigned alpha = ink + (under + 127) / 255;
    const std::uint8_t plain[3] = {b, g, r};
    for (int c = 0; c < 3; ++c)
      px[c] = static_cast<std::uint8_t>(
          std::min(255u, (over[c] * 255u + plain[c] * under / 255u + alpha / 2) / alpha));
    px[3] = static_cast<std::uint8_t>((alpha * a + 127) / 255);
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
