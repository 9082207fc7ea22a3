// Parser of the effect text format (docs/effect-format.md). A hand-written
// recursive-descent parser over a small lexer; GLSL bodies are taken verbatim by
// brace matching that skips GLSL comments (GLSL has no string literals, so
// braces outside comments always nest).
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/gfx/effect/effect_format.h"

namespace vistrello::gfx {

// Turns effect text into an EffectDesc and answers one question about the parsed result. The bytes
// overload of ParseEffect first turns away compiled Direct3D 9 effects by their four leading
// bytes, then hands the rest to the text overload, which checks the size and runs a Parser. The
// Parser pulls one token at a time from the text and fills the description declaration by
// declaration; the first error is thrown as a ParseError and comes back as a message in the
// result. TechniqueReplacesCoveredPixels works later on a finished EffectDesc, searching the
// states and GLSL text of a technique's first pass, and needs no parser state.
bool IsCompiledD3D9Effect(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x01 && bytes[1] == 0x09 && bytes[2] == 0xFF &&
         bytes[3] == 0xFE;
}

// The spellings are the same as in kStates, so a name returned here is also one the parser accepts
// in a pass. A new enumerator needs an entry in both places.
std::string_view EffectStateName(EffectState state) {
  switch (state) {
    case EffectState::AlphaBlendEnable:
      return "AlphaBlendEnable";
    case EffectState::SrcBlend:
      return "SrcBlend";
    case EffectState::DestBlend:
      return "DestBlend";
    case EffectState::BlendOp:
      return "BlendOp";
    case EffectState::ZEnable:
      return "ZEnable";
    case EffectState::ZWriteEnable:
      return "ZWriteEnable";
    case EffectState::ZFunc:
      return "ZFunc";
    case EffectState::CullMode:
      return "CullMode";
    case EffectState::Lighting:
      return "Lighting";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "?";
}

namespace {

// Length limit for identifiers, and so for parameter, technique and pass names: 128 characters
// pass, 129 fail.
constexpr std::size_t kMaxIdentifier = 128;
constexpr std::size_t kMaxNumberText = 64;

struct NamedValue {
  std::string_view name;
  std::uint32_t value;
};

constexpr std::array kBoolValues{NamedValue{"true", 1}, NamedValue{"false", 0}};
// The names are the words an effect file uses and the numbers go unchanged into
// EffectStateValue::value, so "SrcAlpha" is stored as 5. Renumbering an entry changes what
// existing effect files mean.
constexpr std::array kBlendValues{
    NamedValue{"Zero", 1},          NamedValue{"One", 2},          NamedValue{"SrcColor", 3},
    NamedValue{"InvSrcColor", 4},   NamedValue{"SrcAlpha", 5},     NamedValue{"InvSrcAlpha", 6},
    NamedValue{"DestAlpha", 7},     NamedValue{"InvDestAlpha", 8}, NamedValue{"DestColor", 9},
    NamedValue{"InvDestColor", 10}, NamedValue{"SrcAlphaSat", 11}};
constexpr std::array kBlendOpValues{NamedValue{"Add", 1}, NamedValue{"Subtract", 2},
                                    NamedValue{"RevSubtract", 3}, NamedValue{"Min", 4},
                                    NamedValue{"Max", 5}};
constexpr std::array kCmpValues{NamedValue{"Never", 1},        NamedValue{"Less", 2},
                                NamedValue{"Equal", 3},        NamedValue{"LessEqual", 4},
                                NamedValue{"Greater", 5},      NamedValue{"NotEqual", 6},
                                NamedValue{"GreaterEqual", 7}, NamedValue{"Always", 8}};
constexpr std::array kCullValues{NamedValue{"None", 1}, NamedValue{"CW", 2}, NamedValue{"CCW", 3}};
constexpr std::array kAddressValues{NamedValue{"Wrap", 1}, NamedValue{"Mirror", 2},
                                    NamedValue{"Clamp", 3}, NamedValue{"Border", 4}};
constexpr std::array kMinMagFilterValues{NamedValue{"Point", 1}, NamedValue{"Linear", 2}};
// None exists only for the mip filter. This is one reason the combined "Filter" state, which uses
// the min/mag table, leaves mipFilter alone.
constexpr std::array kMipFilterValues{NamedValue{"None", 0}, NamedValue{"Point", 1},
                                      NamedValue{"Linear", 2}};

// Ties a state's spelling in the file to its enumerator and to the words it accepts. The span
// doesn't own its table, which must therefore live as long as the entry; the tables above are
// constants of the whole program.
struct StateInfo {
  std::string_view name;
  EffectState state;
  std::span<const NamedValue> values;
};

const std::array kStates{
    StateInfo{"AlphaBlendEnable", EffectState::AlphaBlendEnable, kBoolValues},
    StateInfo{"SrcBlend", EffectState::SrcBlend, kBlendValues},
    StateInfo{"DestBlend", EffectState::DestBlend, kBlendValues},
    StateInfo{"BlendOp", EffectState::BlendOp, kBlendOpValues},
    StateInfo{"ZEnable", EffectState::ZEnable, kBoolValues},
    StateInfo{"ZWriteEnable", EffectState::ZWriteEnable, kBoolValues},
    StateInfo{"ZFunc", EffectState::ZFunc, kCmpValues},
    StateInfo{"CullMode", EffectState::CullMode, kCullValues},
    StateInfo{"Lighting", EffectState::Lighting, kBoolValues},
};

// The size test comes first because std::equal reads as many characters of b as a has. The casts
// keep bytes above 0x7F from reaching std::tolower as negative numbers, which it doesn't accept.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// An optional rather than a special number for "not found", because 0 is a real value here:
// "false" and the mip filter "None" both map to it.
std::optional<std::uint32_t> LookUp(std::span<const NamedValue> values, std::string_view name) {
  for (const NamedValue& v : values) {
    if (EqualsNoCase(v.name, name)) return v.value;
  }
  return std::nullopt;
}

// Thrown only inside this file and caught by ParseEffect: the first error ends
// the parse.
struct ParseError {
  std::string message;
};

enum class TokenKind { End, Identifier, Number, Punct };

// The text is a view into the parser's input, not a copy, so a token is usable only while that
// input is alive. An End token has empty text.
struct Token {
  TokenKind kind = TokenKind::End;
  std::string_view text;
  int line = 1;
};

// Between calls token_ is the current, not yet consumed token, pos_ stands just after it and line_
// is the line at pos_. Each declaration function is entered with its first token current and
// leaves with the token after the declaration current. No more than this one token is ever read
// ahead, which is what lets ReadCodeBlock switch from tokens to raw characters.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  EffectDesc Parse() {
    EffectDesc desc;
    // Loads the first token; until then token_ is a default End token and the loop below would
    // stop at once.
    Advance();
    while (token_.kind != TokenKind::End) {
      // Stray semicolons are accepted between declarations, so a block may be closed with "};" as
      // well as "}".
      if (IsPunct(';')) {
        Advance();
      } else if (IsIdentifier("code")) {
        if (desc.code.size() >= kEffectMaxCodeBlocks) Fail("too many code blocks");
        Advance();
        desc.code.push_back(ReadCodeBlock("code"));
      } else if (IsIdentifier("technique")) {
        ParseTechnique(desc);
      } else if (IsIdentifier("texture")) {
        // The keywords are compared before the general identifier case, which takes any other word
        // as the type of a value parameter. They are case-sensitive, unlike state names:
        // "Technique" ends up as an unknown declaration.
        ParseTexture(desc);
      } else if (token_.kind == TokenKind::Identifier) {
        ParseValueParameter(desc);
      } else {
        Fail("expected a declaration, found " + Describe(token_));
      }
    }
    if (desc.techniques.empty()) Fail("the effect declares no technique");
    return desc;
  }

 private:
  // ----- errors -----------------------------------------------------------
  [[noreturn]] void FailAt(int line, const std::string& message) {
    throw ParseError{"effect line " + std::to_string(line) + ": " + message};
  }
  // Blames the line of the current token. Code that has already advanced past the faulty text has
  // to save the line beforehand and call FailAt, or the message would name the line of a later
  // token.
  [[noreturn]] void Fail(const std::string& message) { FailAt(token_.line, message); }

  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case TokenKind::End:
        return "the end of the file";
      case TokenKind::Identifier:
        return "'" + std::string(t.text) + "'";
      case TokenKind::Number:
        return "number " + std::string(t.text);
      case TokenKind::Punct:
        return "'" + std::string(t.text) + "'";
    }
    return "?";
  }

  // ----- lexer --------------------------------------------------------------
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Gives '\0' past the end, so two- and three-character tests need no bounds checks of their own.
  // A NUL byte in the input looks the same, which is why loops ask AtEnd to find the real end.
  char Peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }

  // Skips blanks and comments between tokens.
  void SkipSpace() {
    while (!AtEnd()) {
      const char c = Peek();
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '/' && Peek(1) == '/') {
        while (!AtEnd() && Peek() != '\n') ++pos_;
      } else if (c == '/' && Peek(1) == '*') {
        SkipBlockComment();
      } else {
        return;
      }
    }
  }

  void SkipBlockComment() {
    // Kept so that an unterminated comment is reported where it opens, not at the end of the file.
    const int start = line_;
    pos_ += 2;
    while (!AtEnd()) {
      if (Peek() == '*' && Peek(1) == '/') {
        pos_ += 2;
        return;
      }
      // Newlines inside comments still count, or every later line number in messages and in
      // EffectCode::line would be too small.
      if (Peek() == '\n') ++line_;
      ++pos_;
    }
    FailAt(start, "unterminated comment");
  }

  static bool IsIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
  }
  static bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // Replaces token_ with the next token and leaves pos_ directly behind it. Blanks and comments
  // are skipped before a token, never after it.
  void Advance() {
    SkipSpace();
    token_.line = line_;
    if (AtEnd()) {
      token_ = Token{TokenKind::End, {}, line_};
      return;
    }
    const std::size_t start = pos_;
    const char c = Peek();
    if (IsIdentStart(c)) {
      while (!AtEnd() && IsIdentChar(Peek())) ++pos_;
      if (pos_ - start > kMaxIdentifier) FailAt(line_, "name too long");
      token_ = Token{TokenKind::Identifier, text_.substr(start, pos_ - start), line_};
      return;
    }
    // A sign or dot starts a number only when a digit follows, directly or after one dot: "-2",
    // ".5" and "-.5" qualify, a lone "-" falls through to the error below.
    if (IsDigit(c) || ((c == '-' || c == '+' || c == '.') &&
                       (IsDigit(Peek(1)) || (Peek(1) == '.' && IsDigit(Peek(2)))))) {
      ++pos_;
      // Takes letters too, so "2x" is one token that ExpectNumber rejects instead of the number 2
      // followed by a name. A sign is taken only right after an e: "1e-3" is one token, while
      // "1-2" splits into "1" and "-2". Looking at pos_ - 1 is within bounds because the first
      // character has already been consumed.
      while (!AtEnd() && (IsIdentChar(Peek()) || Peek() == '.' ||
                          ((Peek() == '-' || Peek() == '+') &&
                           (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E')))) {
        ++pos_;
      }
      token_ = Token{TokenKind::Number, text_.substr(start, pos_ - start), line_};
      return;
    }
    if (std::string_view("{}[];=,").find(c) != std::string_view::npos) {
      ++pos_;
      token_ = Token{TokenKind::Punct, text_.substr(start, 1), line_};
      return;
    }
    std::string shown;
    // Unprintable bytes are shown in hex to keep the message plain ASCII. Byte 0xE9 gives "byte
    // 0xE9", from its high half 14 and low half 9; the cast to unsigned char keeps both indexes
    // within 0 to 15.
    if (c >= 0x20 && c < 0x7F) {
      shown = std::string("'") + c + "'";
    } else {
      static const char* kHex = "0123456789ABCDEF";
      const auto b = static_cast<unsigned char>(c);
      shown = std::string("byte 0x") + kHex[b >> 4] + kHex[b & 15];
    }
    FailAt(line_, "unexpected character " + shown);
  }

  bool IsPunct(char c) const {
    return token_.kind == TokenKind::Punct && token_.text.size() == 1 && token_.text[0] == c;
  }
  bool IsIdentifier(std::string_view word) const {
    return token_.kind == TokenKind::Identifier && token_.text == word;
  }

  // The context completes the message, as in "expected ';' after the render state, found 'pass'".
  // The test precedes the Advance, so the error carries the line of the offending token.
  void Expect(char c, std::string_view context) {
    if (!IsPunct(c)) {
      Fail(std::string("expected '") + c + "' " + std::string(context) + ", found " +
           Describe(token_));
    }
    Advance();
  }

  std::string ExpectName(std::string_view what) {
    if (token_.kind != TokenKind::Identifier) {
      Fail("expected " + std::string(what) + ", found " + Describe(token_));
    }
    // Copied before Advance, which overwrites token_.
    std::string name(token_.text);
    Advance();
    return name;
  }

  float ExpectNumber(std::string_view context) {
    if (token_.kind != TokenKind::Number) {
      Fail("expected a number " + std::string(context) + ", found " + Describe(token_));
    }
    std::string_view t = token_.text;
    // GLSL habits allow "1.5f", but strtof would stop at the suffix and the full-length check
    // below would then refuse the number.
    if (!t.empty() && (t.back() == 'f' || t.back() == 'F')) t.remove_suffix(1);
    if (t.empty() || t.size() > kMaxNumberText) Fail("bad number " + std::string(token_.text));
    // strtof needs a terminating NUL, which a view into the middle of the text doesn't have.
    const std::string copy(t);
    char* end = nullptr;
    const float v = std::strtof(copy.c_str(), &end);
    // strtof stops at the first character it can't use, so "1.2.3" ends at the second dot and is
    // refused rather than read as 1.2.
    if (end != copy.c_str() + copy.size()) Fail("bad number " + std::string(token_.text));
    // A value too large for a float, such as 1e99, comes back as infinity and is refused here. No
    // caller has to deal with infinities or NaN.
    if (!std::isfinite(v)) Fail("number out of range: " + std::string(token_.text));
    Advance();
    return v;
  }

  // Reads `{ ... }` verbatim as GLSL, starting at the current token, which
  // must be the opening brace. The token after the block becomes current.
  EffectCode ReadCodeBlock(std::string_view what) {
    if (!IsPunct('{')) {
      Fail("expected '{' to open the " + std::string(what) + " block, found " + Describe(token_));
    }
    const int open_line = token_.line;
    // Depends on the opening brace still being the current token: pos_ is then the first character
    // of the body. Calling Advance first would lose the start of the GLSL.
    const std::size_t body_start = pos_;  // just after '{'
    EffectCode code;
    code.line = line_;
    std::size_t depth = 1;
    while (true) {
      // Has to come before the NUL test, because Peek gives '\0' at the end as well. The message
      // names the line of the opening brace, the useful place when a closing brace is lacking.
      if (AtEnd()) FailAt(open_line, "unterminated " + std::string(what) + " block");
      const char c = Peek();
      if (c == '\0') FailAt(line_, "NUL byte in the " + std::string(what) + " block");
      if (c == '/' && Peek(1) == '/') {
        while (!AtEnd() && Peek() != '\n') ++pos_;
      } else if (c == '/' && Peek(1) == '*') {
        SkipBlockComment();
      } else if (c == '{') {
        // The block's own brace counts as depth 1, so with a limit of 64 there may be 63 further
        // levels inside it.
        if (++depth > kEffectMaxNesting) FailAt(line_, "braces nested too deeply");
        ++pos_;
      } else if (c == '}') {
        // Leaves pos_ on the closing brace, so the text copied below excludes it.
        if (--depth == 0) break;
        ++pos_;
      } else {
        if (c == '\n') ++line_;
        ++pos_;
      }
    }
    code.text = std::string(text_.substr(body_start, pos_ - body_start));
    ++pos_;  // the closing brace
    Advance();
    return code;
  }

  // ----- declarations ------------------------------------------------------
  void CheckNewParameterName(const EffectDesc& desc, const std::string& name, int line) {
    // gl_ and __ belong to GLSL; a_, u_, vs_ and gfx_ to the device's own
    // inputs, uniforms and varyings, which share the program's name space.
    if (name.starts_with("gl_") || name.starts_with("gfx_") ||
        name.find("__") != std::string::npos || name.starts_with("a_") || name.starts_with("u_") ||
        name.starts_with("vs_")) {
      FailAt(line, "reserved name '" + name + "'");
    }
    // Names are compared with case, so "Glow" and "glow" are two parameters. Textures and value
    // parameters share one list and therefore one set of names.
    for (const EffectParamDesc& p : desc.parameters) {
      if (p.name == name) {
        FailAt(line, "parameter '" + name + "' declared twice (first on line " +
                         std::to_string(p.line) + ")");
      }
    }
    // The limit counts textures as well as value parameters.
    if (desc.parameters.size() >= kEffectMaxParameters) FailAt(line, "too many parameters");
  }

  void ParseValueParameter(EffectDesc& desc) {
    const int line = token_.line;
    const std::string_view type_name = token_.text;
    EffectParamDesc p;
    p.line = line;
    if (type_name == "float") {
      p.type = EffectParamType::Float;
      p.count = 1;
    } else if (type_name == "float2") {
      p.type = EffectParamType::Float2;
      p.count = 2;
    } else if (type_name == "float3") {
      p.type = EffectParamType::Float3;
      p.count = 3;
    } else if (type_name == "float4") {
      p.type = EffectParamType::Float4;
      p.count = 4;
    } else if (type_name == "matrix" || type_name == "float4x4") {
      p.type = EffectParamType::Matrix;
      p.count = 16;
    } else {
      Fail("unknown declaration '" + std::string(type_name) + "'");
    }
    Advance();
    p.name = ExpectName("a parameter name");
    CheckNewParameterName(desc, p.name, line);
    if (IsPunct('[')) {
      // Only the type float may be followed by a length; "float4 c[2]" is refused here.
      if (p.type != EffectParamType::Float) Fail("only float parameters can be arrays");
      Advance();
      const int length_line = token_.line;
      const float length = ExpectNumber("for the array length");
      // The length is read as a float, which holds every whole number up to the limit of 1024
      // exactly. "16.0" is accepted, "2.5" fails because its floor is 2, and 0 fails the lower
      // bound.
      if (length < 1 || length > static_cast<float>(kEffectMaxArrayLength) ||
          length != std::floor(length)) {
        FailAt(length_line, "array length must be a whole number from 1 to " +
                                std::to_string(kEffectMaxArrayLength));
      }
      p.type = EffectParamType::FloatArray;
      p.count = static_cast<std::size_t>(length);
      Expect(']', "after the array length");
    }
    // Every element starts at zero, so values is always count long, with or without an initial
    // value.
    p.values.assign(p.count, 0.0f);
    if (IsPunct('=')) {
      Advance();
      std::size_t given = 0;
      if (IsPunct('{')) {
        Advance();
        while (true) {
          // Checked before each read, which keeps the write below inside values. As a number must
          // follow, "{}" is refused, and so is a trailing comma.
          if (given >= p.count) {
            Fail("too many values for '" + p.name + "' (it holds " + std::to_string(p.count) + ")");
          }
          p.values[given++] = ExpectNumber("in the initial value");
          if (IsPunct(',')) {
            Advance();
            continue;
          }
          Expect('}', "after the initial values");
          break;
        }
      } else {
        p.values[given++] = ExpectNumber("as the initial value");
      }
      // Only arrays may be given fewer values than they hold: "float w[4] = {1, 2};" yields 1, 2,
      // 0, 0, while "float3 c = {1, 2};" fails with "needs 3 values, got 2".
      if (given != p.count && p.type != EffectParamType::FloatArray) {
        FailAt(line, "'" + p.name + "' needs " + std::to_string(p.count) + " values, got " +
                         std::to_string(given));
      }
    }
    Expect(';', "after the parameter declaration");
    desc.parameters.push_back(std::move(p));
  }

  void ParseTexture(EffectDesc& desc) {
    const int line = token_.line;
    Advance();
    EffectParamDesc p;
    p.line = line;
    p.type = EffectParamType::Texture;
    // A texture holds no floats, so count is 0 and values stays empty.
    p.count = 0;
    p.name = ExpectName("a texture name");
    CheckNewParameterName(desc, p.name, line);
    const auto textures =
        std::count_if(desc.parameters.begin(), desc.parameters.end(),
                      [](const EffectParamDesc& q) { return q.type == EffectParamType::Texture; });
    // Counts the textures declared so far, without this one: with a limit of 8, the ninth
    // declaration finds 8 and fails.
    if (static_cast<std::size_t>(textures) >= kEffectMaxTextures) {
      FailAt(line, "too many textures (at most " + std::to_string(kEffectMaxTextures) + ")");
    }
    if (IsPunct('{')) {
      Advance();
      while (!IsPunct('}')) {
        if (token_.kind == TokenKind::End)
          Fail("unexpected end of file in texture '" + p.name + "'");
        // Saved because the value is looked up only after the semicolon, when token_ may already
        // be on a later line.
        const int state_line = token_.line;
        const std::string state = ExpectName("a sampler state");
        Expect('=', "after '" + state + "'");
        const std::string value = ExpectName("a value for '" + state + "'");
        Expect(';', "after the sampler state");
        // Looks the word up once and writes the number to each given field, so "Address" can set
        // both directions. States may repeat and the last one wins: "Address = Clamp; AddressV =
        // Wrap;" leaves U at 3 and V at 1.
        auto set = [&](std::span<const NamedValue> values,
                       std::initializer_list<std::uint32_t*> out) {
          const auto v = LookUp(values, value);
          if (!v) FailAt(state_line, "bad value '" + value + "' for sampler state '" + state + "'");
          for (std::uint32_t* o : out) *o = *v;
        };
        EffectSamplerDesc& s = p.sampler;
        if (EqualsNoCase(state, "AddressU")) {
          set(kAddressValues, {&s.addressU});
        } else if (EqualsNoCase(state, "AddressV")) {
          set(kAddressValues, {&s.addressV});
        } else if (EqualsNoCase(state, "Address")) {
          set(kAddressValues, {&s.addressU, &s.addressV});
        } else if (EqualsNoCase(state, "MinFilter")) {
          set(kMinMagFilterValues, {&s.minFilter});
        } else if (EqualsNoCase(state, "MagFilter")) {
          set(kMinMagFilterValues, {&s.magFilter});
        } else if (EqualsNoCase(state, "MipFilter")) {
          set(kMipFilterValues, {&s.mipFilter});
        } else if (EqualsNoCase(state, "Filter")) {
          set(kMinMagFilterValues, {&s.minFilter, &s.magFilter});
        } else {
          FailAt(state_line, "unknown sampler state '" + state + "'");
        }
      }
      Advance();
    } else {
      Expect(';', "after the texture declaration");
    }
    desc.parameters.push_back(std::move(p));
  }

  // The technique is built in a local and added to the description only once its closing brace is
  // read and it has at least one pass.
  void ParseTechnique(EffectDesc& desc) {
    const int line = token_.line;
    Advance();
    EffectTechniqueDesc t;
    t.line = line;
    t.name = ExpectName("a technique name");
    for (const EffectTechniqueDesc& other : desc.techniques) {
      if (other.name == t.name) {
        FailAt(line, "technique '" + t.name + "' declared twice (first on line " +
                         std::to_string(other.line) + ")");
      }
    }
    if (desc.techniques.size() >= kEffectMaxTechniques) FailAt(line, "too many techniques");
    Expect('{', "after the technique name");
    while (!IsPunct('}')) {
      if (IsPunct(';')) {
        Advance();
      } else if (IsIdentifier("pass")) {
        if (t.passes.size() >= kEffectMaxPasses)
          Fail("too many passes in technique '" + t.name + "'");
        // ParsePass gets the unfinished technique for its messages. The new pass is not yet in
        // t.passes, so the size of that list is the zero-based number of the pass being read.
        t.passes.push_back(ParsePass(t));
      } else {
        Fail("expected 'pass' or '}' in technique '" + t.name + "', found " + Describe(token_));
      }
    }
    Advance();
    if (t.passes.empty()) FailAt(line, "technique '" + t.name + "' has no pass");
    desc.techniques.push_back(std::move(t));
  }

  EffectPassDesc ParsePass(const EffectTechniqueDesc& t) {
    EffectPassDesc pass;
    pass.line = token_.line;
    Advance();
    // The name is optional, and whatever identifier follows "pass" is taken as the name, even a
    // word like "vertex".
    if (token_.kind == TokenKind::Identifier) pass.name = ExpectName("a pass name");
    Expect('{', "to open the pass");
    bool has_fragment = false;
    while (!IsPunct('}')) {
      if (token_.kind == TokenKind::End)
        Fail("unexpected end of file in technique '" + t.name + "'");
      if (IsPunct(';')) {
        Advance();
        continue;
      }
      const int line = token_.line;
      if (IsIdentifier("vertex")) {
        if (pass.hasVertex) Fail("the pass has two vertex programs");
        Advance();
        pass.vertex = ReadCodeBlock("vertex");
        pass.hasVertex = true;
        continue;
      }
      if (IsIdentifier("fragment")) {
        if (has_fragment) Fail("the pass has two fragment programs");
        Advance();
        pass.fragment = ReadCodeBlock("fragment");
        has_fragment = true;
        continue;
      }
      const std::string name = ExpectName("a render state, 'vertex' or 'fragment'");
      // Stays null when no name matches. It points into kStates, which outlives the parse.
      const StateInfo* info = nullptr;
      for (const StateInfo& s : kStates) {
        if (EqualsNoCase(s.name, name)) info = &s;
      }
      if (info == nullptr) FailAt(line, "unknown render state '" + name + "'");
      Expect('=', "after '" + name + "'");
      const int value_line = token_.line;
      const std::string value = ExpectName("a value for '" + name + "'");
      Expect(';', "after the render state");
      const auto v = LookUp(info->values, value);
      if (!v) FailAt(value_line, "bad value '" + value + "' for render state '" + name + "'");
      // Refusing repeats leaves each state at most once in pass.states.
      // TechniqueReplacesCoveredPixels relies on this when it takes a found value as the one the
      // pass ends up with.
      for (const EffectStateValue& s : pass.states) {
        if (s.state == info->state) FailAt(line, "render state '" + name + "' set twice");
      }
      if (pass.states.size() >= kEffectMaxStatesPerPass) FailAt(line, "too many render states");
      pass.states.push_back({info->state, *v});
    }
    if (!has_fragment) {
      FailAt(pass.line, "pass " + std::to_string(t.passes.size()) + " of technique '" + t.name +
                            "' has no fragment program");
    }
    Advance();
    return pass;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  Token token_;
};

}  // namespace

EffectParseResult ParseEffect(std::string_view text) {
  EffectParseResult result;
  // Exactly kEffectMaxBytes is still accepted. The test runs before any parsing, so the size of
  // the text bounds the work that follows.
  if (text.size() > kEffectMaxBytes) {
    result.error = "effect too large (" + std::to_string(text.size()) + " bytes, at most " +
                   std::to_string(kEffectMaxBytes) + ")";
    return result;
  }
  try {
    // The description holds its own copies of names and code, so the caller may free the text
    // afterwards. Only ParseError is caught below; something like a failed allocation passes on to
    // the caller.
    result.effect = Parser(text).Parse();
  } catch (const ParseError& e) {
    result.effect = {};
    result.error = e.message;
  }
  return result;
}

// Only this overload looks for the compiled-effect tag; the text overload would stop at the first
// byte as an unexpected character. An empty span is parsed as empty text and reports that the
// effect declares no technique.
EffectParseResult ParseEffect(std::span<const std::uint8_t> bytes) {
  if (IsCompiledD3D9Effect(bytes)) {
    EffectParseResult result;
    result.error = std::string(kCompiledD3D9EffectError);
    return result;
  }
  return ParseEffect(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

// True when the vertex program's only mention of the position is the statement
// that transforms the vertex as the fixed-function stage does (a word search,
// blind to spacing: anything else is a cautious no).
bool PlacesVerticesAsTheDevice(const EffectDesc& desc, const EffectCode& vertex) {
  const auto squeezed = [](const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
  };
  // Without blanks, "gl_Position = a_position * u_worldViewProj;" matches the statement whatever
  // its spacing or line breaks. The operands must be in this order; the product written the other
  // way round doesn't match.
  const std::string code = squeezed(vertex.text);
  const std::string_view position = "gl_Position";
  const std::string_view statement = "gl_Position=a_position*u_worldViewProj;";
  // After the statement is found, the name may appear neither behind it nor before it. Searching
  // from at + 1 skips the match itself.
  const std::size_t at = code.find(statement);
  if (at == std::string::npos || code.find(position, at + 1) != std::string::npos ||
      code.substr(0, at).find(position) != std::string::npos)
    return false;
  // Shared blocks belong to every pass, so one mention of the position there makes the answer no
  // for each pass with its own vertex program.
  return std::none_of(desc.code.begin(), desc.code.end(), [&](const EffectCode& shared) {
    return shared.text.find(position) != std::string::npos;
  });
}

}  // namespace

bool TechniqueReplacesCoveredPixels(const EffectDesc& desc, std::string_view technique) {
  const auto found =
      std::find_if(desc.techniques.begin(), desc.techniques.end(),
                   [&](const EffectTechniqueDesc& t) { return t.name == technique; });
  if (found == desc.techniques.end() || found->passes.empty()) return false;
  // Only the first pass is examined, since it alone decides whether the earlier contents of the
  // target can show through.
  const EffectPassDesc& pass = found->passes.front();
  if (pass.hasVertex && !PlacesVerticesAsTheDevice(desc, pass.vertex)) return false;
  // True only if the pass itself sets the state to this value. A state the pass leaves out gives
  // false, because the device may then hold any value for it.
  const auto sets = [&](EffectState state, std::uint32_t value) {
    return std::any_of(pass.states.begin(), pass.states.end(), [&](const EffectStateValue& s) {
      return s.state == state && s.value == value;
    });
  };
  // Both must be switched off explicitly (0 is "false"). Culling below is judged the other way: a
  // pass that doesn't mention it is accepted.
  if (!sets(EffectState::AlphaBlendEnable, 0) || !sets(EffectState::ZEnable, 0)) return false;
  // A pass that culls leaves out whatever of the geometry faces away.
  if (sets(EffectState::CullMode, 2) || sets(EffectState::CullMode, 3)) return false;
  // A word search: a "discard" in a comment only makes the answer a cautious no.
  const auto discards = [](const EffectCode& code) {
    return code.text.find("discard") != std::string::npos;
  };
  // Shared code is searched too, as the fragment program could call a function there that
  // discards.
  return !discards(pass.fragment) && std::none_of(desc.code.begin(), desc.code.end(), discards);
}

}  // namespace vistrello::gfx
