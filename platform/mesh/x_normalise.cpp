/*
 * Rewrites .x data as a reduced, checked text form for a parser to read. Packed input must go
 * through InflateX first, since NormaliseX refuses it. NormaliseX then chooses by the format field
 * of the header: text goes straight to TextCanon, while binary is turned into text by BinaryToText
 * and then takes the same route, so both meet the same checks. Failures return false with a
 * message and a byte offset; for binary input, an offset reported by TextCanon counts in the
 * converted text. Output may be partly written after a failure.
 */
#include "platform/mesh/x_normalise.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace vistrello::xfile {
namespace {

// Four fields of four bytes: the "xof " mark at 0, the format at 8 and the float width at 12 are
// the ones examined here.
constexpr std::size_t kHeaderSize = 16;

// Returns false in every case so that callers can report and leave in one statement; a null error
// pointer just drops the message.
bool Fail(std::string* error, std::size_t offset, std::string_view what) {
  if (error) *error = "mesh: " + std::string(what) + " at byte offset " + std::to_string(offset);
  return false;
}

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
// Plain ASCII ranges, so the locale has no influence and bytes above 0x7f never begin a name.
bool IsNameStart(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Text: read with a tokenizer of our own and written out again in a plain form that
// holds only what a mesh needs (frames, their matrices, meshes, their normals and
// texture coordinates), every count checked against the data that follows it and
// every face index against the list it indexes. The parser then never meets a count
// it could trust wrongly nor an index past the end of a list.
class TextCanon {
 public:
  // Keeps only a view and pointers, so the input and both strings must outlive the object.
  TextCanon(std::span<const std::uint8_t> b, std::size_t maxOut, std::string* out,
            std::string* error)
      : b_(b), maxOut_(maxOut), out_(out), error_(error) {}

  // Copies the 16 header bytes unchanged, which requires at least that many in the input;
  // NormaliseX checks this for text, and BinaryToText writes a full header itself.
  bool Run() {
    out_->assign(reinterpret_cast<const char*>(b_.data()), kHeaderSize);
    out_->push_back('\n');
    i_ = kHeaderSize;
    return Objects(0, "");
  }

 private:
  // Other stands for strings, bracketed GUIDs and stray marks: input that is stepped over but has
  // no meaning for a mesh.
  enum class Kind { End, Name, Number, Open, Close, Other };
  struct Token {
    Kind kind = Kind::End;
    // A view into the input, so it stays valid after further calls to Next.
    std::string_view text;
    double value = 0;
    std::size_t at = 0;
  };

  // Commas and semicolons count as blanks, so the separator layout of the input does not matter:
  // "1.5;;,2" yields the two numbers 1.5 and 2. The writers below put in their own separators.
  Token Next() {
    const std::size_t n = b_.size();
    while (i_ < n) {
      const std::uint8_t c = b_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';') {
        ++i_;
      } else if (c == '#' || (c == '/' && i_ + 1 < n && b_[i_ + 1] == '/')) {
        while (i_ < n && b_[i_] != '\n') ++i_;
      } else {
        break;
      }
    }
    Token t;
    t.at = i_;
    if (i_ >= n) return t;
    const std::uint8_t c = b_[i_];
    // Takes bytes from the current position for as long as the predicate accepts them and makes
    // them the token's text.
    auto run = [&](auto pred) {
      const std::size_t start = i_;
      while (i_ < n && pred(b_[i_])) ++i_;
      t.text = std::string_view(reinterpret_cast<const char*>(b_.data()) + start, i_ - start);
    };
    if (c == '{' || c == '}') {
      ++i_;
      t.kind = c == '{' ? Kind::Open : Kind::Close;
    } else if (IsNameStart(c)) {
      run([](std::uint8_t x) { return IsNameStart(x) || IsDigit(x) || x == '-'; });
      t.kind = Kind::Name;
    } else if (IsDigit(c) || c == '-' || c == '+' || c == '.') {
      // The wide set keeps forms such as "1.5e-3" in one token. '#' belongs to it because, left
      // over, it would start a comment at the next call and hide the rest of the line.
      run([](std::uint8_t x) {
        return IsDigit(x) || x == '-' || x == '+' || x == '.' || x == '#' || IsNameStart(x);
      });
      t.kind = Kind::Number;
      // strtod needs a terminated string, which the input is not. The copy stops at 64 characters,
      // though the position has moved past the whole run.
      std::string text(t.text.substr(0, 64));
      char* end = nullptr;
      t.value = std::strtod(text.c_str(), &end);
      // Nothing could be converted, as with a lone "-", so this does not count as a number.
      if (end == text.c_str()) t.kind = Kind::Other;
      if (!std::isfinite(t.value)) t.value = 0;  // "1.#QNAN0" and the like
    } else if (c == '"') {
      // The flag lets the opening quote through, so the run stops at the second one. Taking the
      // string as one token keeps braces inside it from being counted as object braces.
      run([first = true](std::uint8_t x) mutable {
        const bool more = first || x != '"';
        first = false;
        return more;
      });
      if (i_ < n) ++i_;
      t.kind = Kind::Other;
    } else if (c == '<') {
      run([](std::uint8_t x) { return x != '>'; });
      if (i_ < n) ++i_;
      t.kind = Kind::Other;
    } else {
      // One byte is used up even when it means nothing, so each call moves forward until the end
      // is reached.
      ++i_;
      t.kind = Kind::Other;
    }
    return t;
  }

  bool Bad(const Token& t, std::string_view what) { return Fail(error_, t.at, what); }

  bool Number(double* v) {
    const Token t = Next();
    if (t.kind != Kind::Number) return Bad(t, "number expected");
    *v = t.value;
    return true;
  }

  bool Count(std::uint32_t* v) {
    const Token t = Next();
    // The range is tested before the cast, because converting an out-of-range double to an integer
    // is undefined. A double holds each 32-bit value exactly, and "3.0" passes as 3.
    if (t.kind != Kind::Number || t.value < 0 || t.value > 4294967295.0 ||
        t.value != std::floor(t.value))
      return Bad(t, "count expected");
    *v = static_cast<std::uint32_t>(t.value);
    return true;
  }

  // A number always written with a decimal point: the parser reads some real numbers
  // only in that form.
  static void Put(double v, std::string* out) {
    char text[40];
    // Nine significant digits are enough to restore a float exactly.
    std::snprintf(text, sizeof(text), "%.9g", v);
    *out += text;
    // 1 is written as "1" and becomes "1.0", while "0.5" and "1e-07" stay as they are.
    if (!std::strpbrk(text, ".e")) *out += ".0";
  }

  // Called after text has been added, so the output can pass the limit by the last piece before
  // the failure is reported.
  bool Room() {
    if (out_->size() <= maxOut_) return true;
    return Fail(error_, i_, "text form larger than the limit");
  }

  // Skips to the brace that closes an object whose opening brace was just read.
  bool Skip() {
    // Counts depth in a loop instead of recursing, so nesting inside a skipped object costs no
    // stack.
    for (int depth = 1; depth > 0;) {
      const Token t = Next();
      if (t.kind == Kind::End) return Bad(t, "object not closed");
      if (t.kind == Kind::Open) ++depth;
      if (t.kind == Kind::Close) --depth;
    }
    return true;
  }

  // Used after a fixed number of values, so surplus values in the object are an error rather than
  // being dropped.
  bool Close() {
    const Token t = Next();
    if (t.kind != Kind::Close) return Bad(t, "'}' expected");
    return true;
  }

  // n vectors of `width` numbers, written "a;b;c;," with ";;" after the last.
  bool Vectors(std::uint32_t n, int width, std::string* text) {
    // No space is reserved from n. A count larger than the data fails at the first missing number.
    // Two vectors of width 2 come out as "0.0;0.0;," and then "1.0;1.0;;".
    for (std::uint32_t k = 0; k < n; ++k) {
      for (int c = 0; c < width; ++c) {
        double v = 0;
        if (!Number(&v)) return false;
        Put(v, text);
        *text += ';';
      }
      *text += k + 1 < n ? ",\n" : ";\n";
      // Tested inside the loop because this text is still apart from the output and Room would not
      // see it grow.
      if (text->size() > maxOut_) return Fail(error_, i_, "text form larger than the limit");
    }
    return true;
  }

  // n faces indexing `limit` entries; sizes are recorded, or checked against `sizes`.
  bool Faces(std::uint32_t n, std::uint32_t limit, std::vector<std::uint32_t>* sizes, bool check,
             std::string* text) {
    // A quad is written as "4;0,1,2,3;," or with ";;" at the end if it is the last face.
    for (std::uint32_t f = 0; f < n; ++f) {
      std::uint32_t k = 0;
      const std::size_t at = i_;
      if (!Count(&k)) return false;
      if (k < 3) return Fail(error_, at, "face with fewer than three corners");
      // Normals are paired with corners by position, so normal face f must have as many corners as
      // mesh face f.
      if (check ? (f >= sizes->size() || (*sizes)[f] != k) : false)
        return Fail(error_, at, "normal face does not match its face");
      if (!check) sizes->push_back(k);
      *text += std::to_string(k) + ";";
      for (std::uint32_t c = 0; c < k; ++c) {
        std::uint32_t index = 0;
        const std::size_t indexAt = i_;
        if (!Count(&index)) return false;
        // Valid indices run from 0 to limit - 1; a limit of 0 therefore rejects any index.
        if (index >= limit) return Fail(error_, indexAt, "index past the end of its list");
        *text += std::to_string(index) + (c + 1 < k ? "," : ";");
      }
      *text += f + 1 < n ? ",\n" : ";\n";
      if (text->size() > maxOut_) return Fail(error_, i_, "text form larger than the limit");
    }
    return true;
  }

  // Expects the opening brace to have been read. The mesh is gathered in a local string and joined
  // to the output only at the end, so one without faces can be dropped whole.
  bool Mesh() {
    std::uint32_t vertices = 0, faces = 0;
    std::string text = "Mesh {\n";
    if (!Count(&vertices)) return false;
    text += std::to_string(vertices) + ";\n";
    if (!Vectors(vertices, 3, &text)) return false;
    if (!Count(&faces)) return false;
    text += std::to_string(faces) + ";\n";
    std::vector<std::uint32_t> sizes;
    if (!Faces(faces, vertices, &sizes, false, &text)) return false;
    for (;;) {
      Token t = Next();
      if (t.kind == Kind::Close) break;
      if (t.kind == Kind::End) return Bad(t, "mesh not closed");
      // A brace without a type in front holds a reference to another object, which a mesh does not
      // need.
      if (t.kind == Kind::Open) {
        if (!Skip()) return false;
        continue;
      }
      if (t.kind != Kind::Name) continue;
      // Kept before t is overwritten by the optional name and the brace.
      const std::string_view type = t.text;
      t = Next();
      if (t.kind == Kind::Name) t = Next();  // the object's own name
      if (t.kind != Kind::Open) return Bad(t, "'{' expected");
      if (type == "MeshNormals") {
        std::uint32_t normals = 0, normalFaces = 0;
        std::string part = "MeshNormals {\n";
        if (!Count(&normals)) return false;
        part += std::to_string(normals) + ";\n";
        if (!Vectors(normals, 3, &part)) return false;
        if (!Count(&normalFaces)) return false;
        // The face list of the normals runs parallel to that of the mesh, so the counts must agree
        // before the corners are compared one by one.
        if (normalFaces != faces) return Bad(t, "normal faces do not match the faces");
        part += std::to_string(normalFaces) + ";\n";
        if (!Faces(normalFaces, normals, &sizes, true, &part) || !Close()) return false;
        text += part + "}\n";
      } else if (type == "MeshTextureCoords") {
        std::uint32_t coords = 0;
        std::string part = "MeshTextureCoords {\n";
        if (!Count(&coords)) return false;
        // Texture coordinates have no index list of their own; entry k belongs to vertex k.
        if (coords != vertices) return Bad(t, "texture coordinates do not match the vertices");
        part += std::to_string(coords) + ";\n";
        if (!Vectors(coords, 2, &part) || !Close()) return false;
        text += part + "}\n";
      } else if (!Skip()) {
        return false;
      }
      if (text.size() > maxOut_) return Fail(error_, i_, "text form larger than the limit");
    }
    // A mesh without faces adds nothing; the parser is not asked to read one.
    if (vertices > 0 && faces > 0) *out_ += text + "}\n";
    return Room();
  }

  // Reads objects until the end of input at depth 0, or until the closing brace of the frame it
  // was called for. Frames recurse with the parent's type handed down, so a matrix is accepted
  // only directly inside a frame.
  bool Objects(int depth, std::string_view parent) {
    // Limits the recursion: 64 nested frames pass and the 65th is refused.
    if (depth > 64) return Fail(error_, i_, "frames nested too deeply");
    for (;;) {
      Token t = Next();
      if (t.kind == Kind::End) {
        if (depth == 0) return true;
        return Bad(t, "frame not closed");
      }
      if (t.kind == Kind::Close) {
        if (depth == 0) return Bad(t, "'}' without '{'");
        return true;
      }
      if (t.kind == Kind::Open) {
        if (!Skip()) return false;
        continue;
      }
      if (t.kind != Kind::Name) continue;
      // Template definitions fit the same pattern of word, name and brace, so they reach Skip and
      // leave no trace in the output.
      const std::string_view type = t.text;
      t = Next();
      std::string_view name;
      if (t.kind == Kind::Name) {
        name = t.text;
        t = Next();
      }
      if (t.kind != Kind::Open) return Bad(t, "'{' expected");
      // A frame without a name is written with "_" in its place.
      if (type == "Frame") {
        *out_ += "Frame " + (name.empty() ? std::string("_") : std::string(name)) + " {\n";
        if (!Objects(depth + 1, "Frame")) return false;
        *out_ += "}\n";
      } else if (type == "FrameTransformMatrix" && parent == "Frame") {
        *out_ += "FrameTransformMatrix {\n";
        // A matrix has exactly 16 numbers; fewer fail in Number and more fail in Close.
        for (int k = 0; k < 16; ++k) {
          double v = 0;
          if (!Number(&v)) return false;
          Put(v, out_);
          *out_ += k < 15 ? "," : ";;\n";
        }
        if (!Close()) return false;
        *out_ += "}\n";
      } else if (type == "Mesh") {
        if (!Mesh()) return false;
      } else if (!Skip()) {
        return false;
      }
      if (!Room()) return false;
    }
  }

  std::span<const std::uint8_t> b_;
  std::size_t maxOut_;
  std::string* out_;
  std::string* error_;
  // Offset of the next unread byte. After Run has set it, only Next moves it.
  std::size_t i_ = 0;
};

bool NormaliseText(std::span<const std::uint8_t> b, std::size_t maxOut, std::string* out,
                   std::string* error) {
  return TextCanon(b, maxOut, out, error).Run();
}

// The caller must have checked that four bytes remain. They are copied because the offset need not
// be aligned.
std::uint32_t Read32(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;  // little-endian hosts only, as the rest of the system
}

// A name as a text token: letters, digits, '_', '-' and '.' only.
void AppendName(std::string_view name, std::string* out) {
  // The tokenizer would take a leading digit, '-' or '.' for a number, so such names get a prefix:
  // "3ds box" becomes "_3ds_box ".
  if (name.empty() || IsDigit(name[0]) || name[0] == '-' || name[0] == '.') *out += '_';
  for (char c : name) {
    const auto u = static_cast<std::uint8_t>(c);
    *out += (IsNameStart(u) || IsDigit(u) || c == '-' || c == '.') ? c : '_';
  }
  *out += ' ';
}

void AppendFloat(double v, std::string* out) {
  if (std::isnan(v)) v = 0;
  // Printed as it is, an infinity would become a word and not a number; this value still fits into
  // a float.
  if (std::isinf(v)) v = v > 0 ? 3.0e38 : -3.0e38;
  char text[40];
  std::snprintf(text, sizeof(text), "%.9g;", v);
  *out += text;
}

// Binary: rewritten as text, which then goes through the text path above. Only what
// a mesh needs is kept here already: frames, their matrices, meshes, their normals
// and texture coordinates (and templates). Everything else (materials, animations,
// skinning, references) is left out, as the mesh ignores it anyway.
bool BinaryToText(std::span<const std::uint8_t> b, std::size_t floatSize, std::size_t maxOut,
                  std::string* out, std::string* error) {
  static constexpr std::string_view kKeep[] = {"Frame",       "FrameTransformMatrix", "Mesh",
                                               "MeshNormals", "MeshTextureCoords",    "template"};
  // Indexed by token - 0x28, so the order is fixed: 0x28 gives WORD, 0x29 DWORD and 0x34 array.
  static constexpr const char* kKeywords[] = {"WORD",    "DWORD",   "FLOAT",  "DOUBLE", "CHAR",
                                              "UCHAR",   "SWORD",   "SDWORD", "void",   "string",
                                              "unicode", "cstring", "array"};  // tokens 0x28..0x34
  out->assign(reinterpret_cast<const char*>(b.data()), kHeaderSize);
  // The result is text whatever the float width of the input was, so the header has to say so for
  // the text path.
  std::memcpy(out->data() + 8, "txt 0032", 8);
  out->push_back('\n');
  std::vector<std::string> open;  // the type of every open object
  std::string firstName;          // the first name since the last brace: the object's type
  bool sawName = false;
  std::size_t nameStart = 0;  // where the text of those names begins
  // Zero means text is being written. Otherwise it counts the open braces since the omitted object
  // began, and nothing is written until it is back at zero.
  int skipping = 0;           // depth inside an object that is left out
  std::size_t i = kHeaderSize;
  const std::size_t n = b.size();
  auto emit = [&](std::string_view text) {
    if (!skipping) *out += text;
  };
  // Tokens are two bytes wide; a single byte left over ends the loop and is caught after it.
  while (i + 2 <= n) {
    if (out->size() > maxOut) return Fail(error, i, "text form larger than the limit");
    const std::uint16_t token = static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8));
    const std::size_t at = i;
    i += 2;
    switch (token) {
      case 1:    // name
      case 2: {  // string, followed by a separator token
        if (n - i < 4) return Fail(error, at, "truncated token");
        const std::uint32_t len = Read32(b, i);
        i += 4;
        // Added in 64 bits, because a length close to the 32-bit maximum plus 2 would wrap to a
        // small number. The extra 2 bytes are the separator token after a string.
        const std::uint64_t skip = std::uint64_t{len} + (token == 2 ? 2 : 0);
        // Compared with the bytes that remain, so that no sum with i can overflow.
        if (skip > n - i) return Fail(error, at, "name or string longer than the file");
        const std::string_view text(reinterpret_cast<const char*>(b.data()) + i, len);
        i += static_cast<std::size_t>(skip);
        if (token == 1) {
          // In "Frame Root {" the first name is the type and the second the object's own. Both are
          // written at once, and nameStart marks where to cut if the brace shows the object is not
          // wanted.
          if (!sawName) {
            firstName = text;
            nameStart = out->size();
          }
          sawName = true;
          if (!skipping) AppendName(text, out);
        } else {
          sawName = false;
          if (!skipping) {
            *out += '"';
            // A quote inside the text would end the string early when it is read back, so quotes
            // and control characters are replaced.
            for (char c : text) *out += (c == '"' || static_cast<std::uint8_t>(c) < 0x20) ? '_' : c;
            *out += "\";";
          }
        }
        break;
      }
      case 3:  // integer
        if (n - i < 4) return Fail(error, at, "truncated integer");
        sawName = false;
        emit(std::to_string(Read32(b, i)) + ";");
        i += 4;
        break;
      case 5:  // GUID
        if (n - i < 16) return Fail(error, at, "truncated GUID");
        i += 16;
        emit("<00000000-0000-0000-0000-000000000000> ");
        break;
      case 6: {  // integer list
        if (n - i < 4) return Fail(error, at, "truncated integer list");
        sawName = false;
        const std::uint32_t count = Read32(b, i);
        i += 4;
        // Multiplied in 64 bits: a count of 0x40000001 times 4 would wrap to 4 in 32 bits and pass
        // the test.
        if (std::uint64_t{count} * 4 > n - i)
          return Fail(error, at, "integer list longer than the file");
        for (std::uint32_t k = 0; k < count; ++k, i += 4) {
          if (!skipping) *out += std::to_string(Read32(b, i)) + ";";
          // Four input bytes can become eleven characters, as in "4294967295;", so the limit is
          // tested for each value and not just for each token.
          if (out->size() > maxOut) return Fail(error, i, "text form larger than the limit");
        }
        break;
      }
      case 7: {  // float list
        if (n - i < 4) return Fail(error, at, "truncated float list");
        sawName = false;
        const std::uint32_t count = Read32(b, i);
        i += 4;
        if (std::uint64_t{count} * floatSize > n - i)
          return Fail(error, at, "float list longer than the file");
        for (std::uint32_t k = 0; k < count; ++k, i += floatSize) {
          // The loop header still advances i, so an omitted list is stepped over at its full
          // length.
          if (skipping) continue;
          if (floatSize == 8) {
            double d;
            std::memcpy(&d, b.data() + i, 8);
            AppendFloat(d, out);
          } else {
            float f;
            std::memcpy(&f, b.data() + i, 4);
            AppendFloat(f, out);
          }
          if (out->size() > maxOut) return Fail(error, i, "text form larger than the limit");
        }
        // The text form of a matrix ends with one more semicolon.
        if (!skipping && !open.empty() && open.back() == "FrameTransformMatrix") *out += ";";
        break;
      }
      case 0x0a: {  // {
        // Empty when no name came before the brace, as with a reference; an empty type is not in
        // the list and is left out.
        const std::string type = sawName ? firstName : std::string();
        sawName = false;
        if (skipping) {
          // Objects inside an omitted one are only counted, even if their type is one that is
          // otherwise kept.
          ++skipping;
        } else if (std::find(std::begin(kKeep), std::end(kKeep), type) == std::end(kKeep)) {
          // Whether to keep an object is known only at its brace. By then "Material Red " is
          // already in the output, so the text is cut back to where those names began.
          skipping = 1;
          if (!type.empty()) out->resize(nameStart);  // its names were already written
        } else {
          open.push_back(type);
          *out += "{\n";
        }
        break;
      }
      case 0x0b:  // }
        sawName = false;
        if (skipping) {
          // The brace that brings the count back to zero is not written, as its opening brace was
          // not either.
          --skipping;
        } else {
          // A closing brace without a partner is still written, and TextCanon then reports it.
          if (!open.empty()) open.pop_back();
          *out += "}\n";
        }
        break;
      case 0x13:  // , and ; : the text form writes its own separators
      case 0x14:
        break;
      // These marks carry no data after the token, so two bytes are all there is to read.
      case 0x0c:
        emit("( ");
        break;
      case 0x0d:
        emit(") ");
        break;
      case 0x0e:
        emit("[ ");
        break;
      case 0x0f:
        emit("] ");
        break;
      case 0x10:
        emit("< ");
        break;
      case 0x11:
        emit("> ");
        break;
      case 0x12:
        emit(". ");
        break;
      case 0x1f:
        // The keyword acts as the first name, so the type found at the brace is "template" and the
        // definition is kept at this stage.
        if (!sawName) {
          firstName = "template";
          nameStart = out->size();
        }
        sawName = true;
        emit("template ");
        break;
      default:
        if (token >= 0x28 && token <= 0x34) {
          emit(kKeywords[token - 0x28]);
          emit(" ");
          break;
        }
        // The length of an unknown token cannot be known, so there is no way to find where the
        // next one begins.
        return Fail(error, at, "unknown token " + std::to_string(token) + " in binary data");
    }
  }
  // Objects left open are not looked for here; TextCanon finds them when it reads the converted
  // text.
  if (i != n) return Fail(error, i, "odd byte at the end of binary data");
  return true;
}

}  // namespace

bool NormaliseX(std::span<const std::uint8_t> bytes, std::size_t maxOut, std::string* text,
                std::string* error) {
  // The length is tested first, as the fields below are read without further checks.
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), "xof ", 4) != 0)
    return Fail(error, 0, "not a DirectX .x file (no \"xof \" header)");
  const std::string_view format(reinterpret_cast<const char*>(bytes.data()) + 8, 4);
  const std::string_view floats(reinterpret_cast<const char*>(bytes.data()) + 12, 4);
  if (format == "txt ") return NormaliseText(bytes, maxOut, text, error);
  if (format == "bin ") {
    if (floats != "0032" && floats != "0064") return Fail(error, 12, "unknown float size");
    std::string converted;
    // The limit holds for the converted text and again for the final text, each on its own.
    if (!BinaryToText(bytes, floats == "0064" ? 8 : 4, maxOut, &converted, error)) return false;
    // The text form goes through the same checks as any text.
    const std::span<const std::uint8_t> view(
        reinterpret_cast<const std::uint8_t*>(converted.data()), converted.size());
    return NormaliseText(view, maxOut, text, error);
  }
  if (format == "tzip" || format == "bzip")
    return Fail(error, 8, "compressed .x data must be inflated first");
  return Fail(error, 8, "unknown .x format \"" + std::string(format) + "\"");
}

// Looks at the format field alone. The "xof " mark is checked later by NormaliseX, since InflateX
// carries those bytes over.
bool IsCompressedX(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return false;
  const std::string_view format(reinterpret_cast<const char*>(bytes.data()) + 8, 4);
  return format == "tzip" || format == "bzip";
}

bool InflateX(std::span<const std::uint8_t> bytes, std::size_t maxBytes,
              std::vector<std::uint8_t>* out, std::string* error) {
  out->clear();
  // Plain input is copied through unchanged, so the result can be used in the same way in both
  // cases.
  if (!IsCompressedX(bytes)) {
    out->assign(bytes.begin(), bytes.end());
    return true;
  }
  // Header with the plain format, then the 32-bit size of the whole plain file
  // (a hint only), then blocks: 16-bit plain size, 16-bit packed size (counting
  // the "CK" that starts the packed data), "CK", raw deflate data. Each block may
  // refer back into the output of the blocks before it.
  constexpr std::size_t kBlock = 32768;     // deflate history
  constexpr std::size_t kMaxPlain = 32786;  // a block's plain size, with some tolerance
  out->assign(bytes.begin(), bytes.begin() + kHeaderSize);
  // "tzip" becomes "txt " and "bzip" becomes "bin ", so NormaliseX sees an ordinary file.
  std::memcpy(out->data() + 8, bytes[8] == 't' ? "txt " : "bin ", 4);
  if (bytes.size() < kHeaderSize + 4) return Fail(error, kHeaderSize, "truncated compressed data");
  z_stream z{};
  // Negative window bits select raw deflate data, without the zlib header and checksum.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return Fail(error, 0, "cannot start inflating");
  // Created only after inflateInit2 has succeeded, so each later return frees the stream exactly
  // once.
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  std::size_t i = kHeaderSize + 4;
  while (i < bytes.size()) {
    // Six bytes are the two sizes and the "CK" mark.
    if (bytes.size() - i < 6) return Fail(error, i, "truncated compressed block");
    const std::size_t plain = bytes[i] | (bytes[i + 1] << 8);
    const std::size_t packed = bytes[i + 2] | (bytes[i + 3] << 8);
    if (plain == 0 || plain > kMaxPlain) return Fail(error, i, "bad compressed block size");
    // The packed size counts from the "CK", four bytes into the block. At least six bytes remain
    // here, so the subtraction cannot wrap.
    if (packed < 2 || packed > bytes.size() - i - 4)
      return Fail(error, i + 2, "compressed block longer than the file");
    if (bytes[i + 4] != 'C' || bytes[i + 5] != 'K')
      return Fail(error, i + 4, "compressed block without its \"CK\" mark");
    // Uses the declared size, before the output grows. The 16 header bytes do not count towards
    // the limit.
    if (out->size() - kHeaderSize + plain > maxBytes)
      return Fail(error, i, "inflated data larger than the limit of " + std::to_string(maxBytes));
    // Each block is a deflate stream of its own, so the decoder state starts afresh while its
    // memory is reused.
    if (inflateReset(&z) != Z_OK) return Fail(error, i, "inflate failed");
    const std::size_t produced = out->size() - kHeaderSize;
    if (produced > 0) {
      // Only the last 32768 bytes can be referred to: after 40000 bytes of output, the history
      // starts at byte 7232 of the data.
      const std::size_t history = std::min<std::size_t>(produced, kBlock);
      if (inflateSetDictionary(&z, out->data() + out->size() - history,
                               static_cast<uInt>(history)) != Z_OK)
        return Fail(error, i, "inflate failed");
    }
    const std::size_t at = out->size();
    // Growing may move the buffer, so the output pointer is taken only after this; zlib has
    // already copied the history by then.
    out->resize(at + plain);
    z.next_in = const_cast<Bytef*>(bytes.data() + i + 6);
    z.avail_in = static_cast<uInt>(packed - 2);
    z.next_out = out->data() + at;
    z.avail_out = static_cast<uInt>(plain);
    const int r = inflate(&z, Z_FINISH);
    // The output may be full before the end mark is read, so Z_OK and Z_BUF_ERROR are accepted
    // too. What decides is that the block produced exactly its declared size.
    if ((r != Z_STREAM_END && r != Z_OK && r != Z_BUF_ERROR) || z.avail_out != 0)
      return Fail(error, i + 6, "damaged compressed block");
    // A packed size of 100 moves on by 104 bytes: two sizes, the mark and 98 bytes of deflate
    // data.
    i += 4 + packed;
  }
  return true;
}

}  // namespace vistrello::xfile
