/*
 * Writes a document as a JSON tree and reads one back through the same field-by-field interface
 * the binary archives use. Both directions keep a stack whose back is the object or array now
 * open, so begin and end calls must nest exactly. The reader resolves names and list positions
 * through Field, which notes the names it used and can fall back to a default value. Closing an
 * object then rejects names nobody read, which is how misspelt fields in hand-written JSON come to
 * light. Failures are reported as DocumentError with a dotted path such as "a.b[2].c".
 */
#include "document/json_archive.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace vistrello {
namespace {

using json = nlohmann::ordered_json;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for anything outside the alphabet, including white space, "-" and "_", so Base64Decode
// refuses line-wrapped text and the URL variant.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Tells whether the text would be damaged by ToUtf8, which replaces each unpaired surrogate with
// U+FFFD. A valid pair is stepped over as a whole, otherwise its second half would look unpaired.
bool HasLoneSurrogate(const ds_string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// Ordinary text becomes a JSON string. Text with an unpaired surrogate is kept exactly as a list
// of code units: the single unit D800 is written as {"utf16": [55296]}. ReadStringAt accepts both
// forms.
json StringJson(const ds_string& value) {
  if (!HasLoneSurrogate(value)) return ToUtf8(value);
  json units = json::array();
  for (const char16_t u : value) units.push_back(static_cast<unsigned>(u));
  return json{{"utf16", std::move(units)}};
}

std::string Hex32(std::uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// "0x" followed by 1 to 8 hexadecimal digits.
bool ParseHex32(const std::string& text, std::uint32_t& out) {
  // The length limit also protects the shift below: eight digits fill the 32 bits exactly, and a
  // ninth would push the first one out.
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    return false;
  std::uint32_t value = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  out = value;
  return true;
}

std::string ChildPath(const std::string& parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  return parent + "." + std::string(key);
}

// Files a JSON document packs are read whole, up to this size in all (more
// than a document the player accepts can hold).
constexpr std::uintmax_t kMaxJsonFileBytes = std::uintmax_t{512} << 20;

[[noreturn]] void CannotRead() { throw std::logic_error("JsonWriter cannot read"); }

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  // One or two bytes left over are padded with zero bits to a whole digit. The single byte FF
  // gives the digits 63 and 48, hence "/w==".
  if (i + 1 == bytes.size()) {
    const std::uint32_t v = bytes[i] << 16;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& out) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single leftover digit carries six bits, too few for a byte, so no encoder produces this
  // length. Padding itself is optional, because it was stripped before the count.
  if (text.size() % 4 == 1) return false;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  // acc holds only the bits not yet emitted, and bits says how many they are. "Zg" gives 25 and
  // 32, so acc is 1632; its top eight bits are 102 (the letter f) and the four left are zero. "Zh"
  // would leave 1 there and is refused, so each byte string has one accepted set of digits.
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = Base64Value(c);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return false;  // non-canonical trailing bits
  out = std::move(bytes);
  return true;
}

// --- JsonWriter ---

JsonWriter::JsonWriter() : root_(json::object()) { stack_.push_back(&root_); }

// Every value enters the tree here. An array ignores the key and appends. The returned reference
// may be kept on the stack although ordered_json stores members in a vector that can move them:
// only the innermost open container ever grows, so the nodes of open containers stay where they
// are.
json& JsonWriter::Place(std::string_view key, json value) {
  json& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(std::move(value));
    return top.back();
  }
  const std::string name(key);
  // Two fields of one object under the same name would otherwise overwrite each other silently. It
  // is a mistake in a class's Write, not in the data, hence logic_error.
  if (top.contains(name)) throw std::logic_error("duplicate JSON key '" + name + "'");
  json& slot = top[name];
  slot = std::move(value);
  return slot;
}

// The root stays on the stack whatever happens, so an end call too many is ignored and Place
// always has a container to work on.
void JsonWriter::Pop() {
  if (stack_.size() > 1) stack_.pop_back();
}

void JsonWriter::BeginRecord(std::string_view className, std::int32_t version) {
  // The pending key serves one record only. Were it not cleared, the next record without a key of
  // its own would be stored under this name instead of its class name.
  const std::string key = pendingKey_.empty() ? std::string(className) : pendingKey_;
  pendingKey_.clear();
  json record = json::object();
  record["class"] = std::string(className);
  record["version"] = version;
  stack_.push_back(&Place(key, std::move(record)));
}

// The count is dropped, as the array's own length carries it and ReadListCount takes it from
// there.
void JsonWriter::BeginList(std::string_view field, std::int32_t) {
  stack_.push_back(&Place(field, json::array()));
}

void JsonWriter::BeginGroup(std::string_view field) {
  stack_.push_back(&Place(field, json::object()));
}

void JsonWriter::WriteResource(const ResourceRecord& value, std::string_view field) {
  json record = json::object();
  record["number"] = value.number;
  record["library"] = StringJson(value.library);
  record["sourcePath"] = StringJson(value.sourcePath);
  // Redundant with the data, but ReadData compares the two, which catches base64 text that was cut
  // or edited by hand.
  record["size"] = value.data.size();
  record["data"] = Base64Encode(value.data);
  Place(field, std::move(record));
}

void JsonWriter::WriteBlob(const BlobRecord& value, std::string_view field) {
  json blob = json::object();
  blob["sourcePath"] = StringJson(value.sourcePath);
  blob["size"] = value.data.size();
  blob["data"] = Base64Encode(value.data);
  Place(field, std::move(blob));
}

void JsonWriter::WriteString(const ds_string& value, std::string_view field) {
  Place(field, StringJson(value));
}

void JsonWriter::WriteInt64(std::int64_t value, std::string_view field) { Place(field, value); }

// The double whose shortest text is the float's shortest text (0.1f shows as
// 0.1, not 0.10000000149011612), provided it converts back to the same float.
double ShortestDouble(float value) {
  // to_chars writes no terminator, so one byte is held back for the zero that strtod needs.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text - 1, value);
  *result.ptr = '\0';
  const double shortest = std::strtod(text, nullptr);
  // The sign is compared separately because -0.0 == 0.0 is true, and a lost sign would change the
  // stored bits.
  return static_cast<float>(shortest) == value && std::signbit(shortest) == std::signbit(value)
             ? shortest
             : static_cast<double>(value);
}

void JsonWriter::WriteFloat(float value, std::string_view field) {
  if (std::isfinite(value)) {
    Place(field, ShortestDouble(value));
  } else {
    // JSON has no infinity or NaN, so the bit pattern is written as text: positive infinity
    // becomes "0x7F800000". ReadFloat copies the bits back, which also preserves the payload of a
    // NaN.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    Place(field, Hex32(bits));
  }
}

void JsonWriter::WritePoint(const POINT& value, std::string_view field) {
  Place(field, json{{"x", value.x}, {"y", value.y}});
}

void JsonWriter::WriteInt(std::int32_t value, std::string_view field) { Place(field, value); }
void JsonWriter::WriteUInt(std::uint32_t value, std::string_view field) { Place(field, value); }
void JsonWriter::WriteULong(std::uint32_t value, std::string_view field) { Place(field, value); }
void JsonWriter::WriteChar(char value, std::string_view field) {
  // Going through unsigned char gives 0 to 255 whether or not the platform's char is signed; a
  // char of -1 is written as 255, the range ReadChar accepts.
  Place(field, static_cast<unsigned>(static_cast<unsigned char>(value)));
}
void JsonWriter::WriteBool(bool value, std::string_view field) { Place(field, value); }

void JsonWriter::ReadResource(ResourceRecord&, std::string_view) { CannotRead(); }
void JsonWriter::ReadBlob(BlobRecord&, std::string_view) { CannotRead(); }
void JsonWriter::ReadString(ds_string&, std::string_view) { CannotRead(); }
void JsonWriter::ReadInt64(std::int64_t&, std::string_view) { CannotRead(); }
void JsonWriter::ReadFloat(float&, std::string_view) { CannotRead(); }
void JsonWriter::ReadPoint(POINT&, std::string_view) { CannotRead(); }
void JsonWriter::ReadInt(std::int32_t&, std::string_view) { CannotRead(); }
void JsonWriter::ReadUInt(std::uint32_t&, std::string_view) { CannotRead(); }
void JsonWriter::ReadChar(char&, std::string_view) { CannotRead(); }
void JsonWriter::ReadBool(bool&, std::string_view) { CannotRead(); }
void JsonWriter::ReadULong(std::uint32_t&, std::string_view) { CannotRead(); }
ClassTag JsonWriter::ReadTag(std::string_view) { CannotRead(); }
std::int32_t JsonWriter::ReadListCount(std::string_view, std::size_t) { CannotRead(); }

// --- JsonReader ---

JsonReader::JsonReader(json root, std::filesystem::path baseDirectory, const JsonDefaults* defaults)
    : root_(std::move(root)), defaults_(defaults), baseDirectory_(std::move(baseDirectory)) {
  // The bottom frame stands for the document itself and is never popped. The defaults are held by
  // pointer, so they must outlive the reader.
  Frame top{&root_, "", "document"};
  if (defaults_ != nullptr) top.defaults = &defaults_->document;
  stack_.push_back(std::move(top));
}

// Call this after the last read: the root frame is not popped, so its unread names are checked
// only here. While a record, list or group is still open the call checks nothing.
void JsonReader::Finish() {
  if (stack_.size() == 1) CheckUnread(stack_.front());
}

// Throws for the first member that no read asked for. Values supplied by defaults are exempt,
// since the author of the document did not write them, and arrays have no names to check. The
// class and version of a record are always accepted, even if unused.
void JsonReader::CheckUnread(const Frame& frame) const {
  if (frame.fromDefault || !frame.node->is_object()) return;
  for (const auto& item : frame.node->items()) {
    // A plain name, not a structured binding: lambdas below capture it.
    const std::string key = item.key();
    if (frame.used.count(key) != 0) continue;
    if (frame.isRecord && (key == "class" || key == "version")) continue;
    std::string what = "unknown field";
    if (frame.isRecord) what += " of " + frame.className;
    // The nearest name the object does have, for a misspelling.
    std::string nearest;
    // Only names at distance 1 or 2 are suggested: "widht" finds "width" at distance 2, while
    // something farther off gets no hint. Names the object already has are passed over, as they
    // cannot be the one that was meant.
    std::size_t best = 3;
    auto consider = [&](const std::string& name) {
      if (name == "class" || name == "version" || frame.node->contains(name)) return;
      const std::size_t d = NameDistance(key, name);
      if (d < best) {
        best = d;
        nearest = name;
      }
    };
    if (frame.defaults != nullptr && frame.defaults->is_object()) {
      for (const auto& entry : frame.defaults->items()) consider(entry.key());
    }
    if (!nearest.empty()) what += " (did you mean \"" + nearest + "\"?)";
    throw DocumentError(ChildPath(frame.path, key) + ": " + what, frame.className,
                        ChildPath(frame.path, key), 0);
  }
}

void JsonReader::Push(const Located& at, bool isRecord) {
  // The child starts with its parent's class name, so errors inside a list, group or point still
  // name the enclosing record. ReadTag replaces the name for a nested record.
  Frame frame{&at.node, at.path, stack_.back().className};
  frame.fromDefault = at.fromDefault;
  // A node that came from the defaults gets no further fallback; its own members are all there is.
  frame.defaults = at.fromDefault ? nullptr : at.defaults;
  frame.isRecord = isRecord;
  stack_.push_back(std::move(frame));
}

void JsonReader::Fail(const std::string& path, const std::string& what) const {
  const std::string where = path.empty() ? std::string("(document)") : path;
  throw DocumentError(where + ": " + what, stack_.back().className, path, 0);
}

// Finds the node for the next read. In an object the name decides: the document's own member
// first, then the default in the same place, then an error. In an array the name is ignored and
// each call consumes one element, so a caller must call this exactly once per value and pass the
// result on.
JsonReader::Located JsonReader::Field(std::string_view field) {
  Frame& top = stack_.back();
  // The document itself is an object even when the text is an array.
  if (top.node->is_array() && stack_.size() > 1) {
    const std::size_t index = top.next++;
    const std::string path = top.path + "[" + std::to_string(index) + "]";
    if (index >= top.node->size()) Fail(path, "missing list element");
    // A list element that is missing is an error even if there is an element default; that default
    // only fills gaps inside an element that exists.
    return {(*top.node)[index], path, top.elementDefault, top.fromDefault};
  }
  const std::string path = ChildPath(top.path, field);
  if (!top.node->is_object()) Fail(top.path, "expected an object");
  const json* fallback = nullptr;
  if (top.defaults != nullptr && top.defaults->is_object()) {
    const auto d = top.defaults->find(std::string(field));
    if (d != top.defaults->end()) fallback = &*d;
  }
  const auto it = top.node->find(std::string(field));
  if (it != top.node->end()) {
    top.used.emplace(std::string(field));
    return {*it, path, fallback, top.fromDefault};
  }
  // The last flag marks the value as taken from the defaults. It passes on to everything nested
  // below, which switches off the unread-name and version checks there.
  if (fallback != nullptr) return {*fallback, path, fallback, true};
  Fail(path, "missing field");
}

// Predicts the path of the next read without advancing the list position. In an object the field
// name is not yet known, so unless a key is pending the path of the object itself is given.
std::string JsonReader::Location() const {
  const Frame& top = stack_.back();
  if (top.node->is_array() && stack_.size() > 1)
    return top.path + "[" + std::to_string(top.next) + "]";
  if (!pendingKey_.empty()) return ChildPath(top.path, pendingKey_);
  return top.path.empty() ? std::string("(document)") : top.path;
}

// Follows the same route as Field and ReadTag, but neither advances the list position nor marks a
// name as used, so the real read still sees everything. Where the tag would be malformed or
// missing it returns nothing and leaves the error to ReadTag.
std::optional<ds_string> JsonReader::PeekClassName() const {
  const Frame& top = stack_.back();
  const json* node = nullptr;
  const json* here = nullptr;  // the default at the same place
  if (top.node->is_array() && stack_.size() > 1) {
    if (top.next < top.node->size()) node = &(*top.node)[top.next];
    here = top.elementDefault;
  } else if (top.node->is_object() && !pendingKey_.empty()) {
    const auto it = top.node->find(pendingKey_);
    if (it != top.node->end()) node = &*it;
    if (top.defaults != nullptr && top.defaults->is_object()) {
      const auto d = top.defaults->find(pendingKey_);
      if (d != top.defaults->end()) here = &*d;
    }
    // With the field absent, the default record is what ReadTag will read, so its class is the
    // answer.
    if (node == nullptr) node = here;
  }
  if (node == nullptr || !node->is_object()) return std::nullopt;
  if (const auto it = node->find("class"); it != node->end()) {
    if (!it->is_string()) return std::nullopt;
    return FromUtf8(it->get<std::string>());
  }
  // The object exists but leaves out its class; ReadTag then takes the class of the default in
  // this place, and so does this.
  if (here != nullptr && here->is_object() && here->contains("class") &&
      (*here)["class"].is_string())
    return FromUtf8((*here)["class"].get<std::string>());
  return std::nullopt;
}

void JsonReader::Pop() {
  if (stack_.size() > 1) {
    // The check needs the frame's list of used names, so it has to come before the frame is
    // dropped. It may throw, in which case the frame stays on the stack.
    CheckUnread(stack_.back());
    stack_.pop_back();
  }
}

std::uint64_t JsonReader::ReadUnsigned(std::string_view field, std::uint64_t max, bool allowHex) {
  const Located at = Field(field);
  std::uint64_t value = 0;
  std::uint32_t hex = 0;
  if (at.node.is_number_unsigned()) {
    // The JSON parser stores non-negative integers as unsigned. The signed branch below covers
    // trees built in code, where a plain int such as 5 is held as signed.
    value = at.node.get<std::uint64_t>();
  } else if (at.node.is_number_integer() && at.node.get<std::int64_t>() >= 0) {
    value = static_cast<std::uint64_t>(at.node.get<std::int64_t>());
  } else if (allowHex && at.node.is_string() && ParseHex32(at.node.get<std::string>(), hex)) {
    value = hex;
  } else {
    Fail(at.path, "expected an unsigned integer");
  }
  if (value > max) Fail(at.path, "value " + std::to_string(value) + " out of range");
  return value;
}

std::int64_t JsonReader::ReadSigned(std::string_view field, std::int64_t min, std::int64_t max) {
  const Located at = Field(field);
  std::int64_t value = 0;
  if (at.node.is_number_unsigned()) {
    const auto u = at.node.get<std::uint64_t>();
    // Compared before the conversion, because 18446744073709551615 would turn into -1 and slip
    // through the range test below. The comparison relies on max not being negative.
    if (u > static_cast<std::uint64_t>(max)) Fail(at.path, "value out of range");
    value = static_cast<std::int64_t>(u);
  } else if (at.node.is_number_integer()) {
    value = at.node.get<std::int64_t>();
  } else {
    Fail(at.path, "expected an integer");
  }
  if (value < min || value > max) Fail(at.path, "value " + std::to_string(value) + " out of range");
  return value;
}

void JsonReader::ReadStringAt(const json& node, const std::string& path, ds_string& dest) const {
  ds_string text;
  if (node.is_string()) {
    text = FromUtf8(node.get_ref<const std::string&>());
  } else if (node.is_object() && node.contains("utf16") && node["utf16"].is_array()) {
    for (const auto& unit : node["utf16"]) {
      if (!unit.is_number_integer() || unit.get<std::int64_t>() < 0 ||
          unit.get<std::int64_t>() > 0xFFFF)
        Fail(path, "expected UTF-16 code units (0 to 65535)");
      text.push_back(static_cast<char16_t>(unit.get<std::int64_t>()));
    }
  } else {
    Fail(path, "expected a string");
  }
  // The same rules as the binary form: empty keeps the destination's value,
  // characters are kept up to the first U+0000.
  if (text.empty()) return;
  // Cut after the test for emptiness, so the order matters: text that begins with U+0000 is not
  // empty at that point and does replace the destination, with an empty string.
  const auto nul = text.find(u'\0');
  if (nul != ds_string::npos) text.resize(nul);
  dest = std::move(text);
}

void JsonReader::ReadString(ds_string& dest, std::string_view field) {
  const Located at = Field(field);
  ReadStringAt(at.node, at.path, dest);
}

void JsonReader::ReadInt64(std::int64_t& dest, std::string_view field) {
  dest = ReadSigned(field, std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max());
}

void JsonReader::ReadFloat(float& dest, std::string_view field) {
  const Located at = Field(field);
  std::uint32_t bits = 0;
  if (at.node.is_number()) {
    // Any number that rounds to a finite float is that float (the largest
    // float prints as 3.4028235e+38, which is above it before rounding).
    const double value = at.node.get<double>();
    const float rounded = static_cast<float>(value);
    if (std::isfinite(value) && !std::isfinite(rounded))
      Fail(at.path, "value out of the range of a float");
    dest = rounded;
  } else if (at.node.is_string() && ParseHex32(at.node.get<std::string>(), bits)) {
    std::memcpy(&dest, &bits, 4);
  } else {
    Fail(at.path, "expected a number");
  }
}

void JsonReader::ReadPoint(POINT& dest, std::string_view field) {
  const Located at = Field(field);
  if (!at.node.is_object()) Fail(at.path, "expected a point {\"x\", \"y\"}");
  // Opening the point as an object of its own makes Pop refuse stray members such as "z", and lets
  // a point that gives only "x" take "y" from the default point.
  Push(at);
  // Both coordinates go into a local first, so an error in "y" leaves the destination as it was.
  POINT point;
  point.x = static_cast<std::int32_t>(ReadSigned("x", INT32_MIN, INT32_MAX));
  point.y = static_cast<std::int32_t>(ReadSigned("y", INT32_MIN, INT32_MAX));
  Pop();
  dest = point;
}

void JsonReader::ReadInt(std::int32_t& dest, std::string_view field) {
  dest = static_cast<std::int32_t>(ReadSigned(field, INT32_MIN, INT32_MAX));
}

void JsonReader::ReadUInt(std::uint32_t& dest, std::string_view field) {
  // Every unsigned 32-bit field takes hexadecimal text, whichever primitive
  // its record stores.
  dest = static_cast<std::uint32_t>(ReadUnsigned(field, UINT32_MAX, true));
}

void JsonReader::ReadULong(std::uint32_t& dest, std::string_view field) {
  dest = static_cast<std::uint32_t>(ReadUnsigned(field, UINT32_MAX, true));
}

// Accepts both the signed and the unsigned spelling of the same 32 bits: -1 and 4294967295 both
// give 0xFFFFFFFF.
std::uint32_t JsonReader::ReadBits32At(const Located& at) {
  if (at.node.is_number_integer()) {
    // Large unsigned values are capped at 4294967296, one past the range, so that the test below
    // refuses them. Without the cap 18446744073709551615 would convert to -1 and be accepted.
    const std::int64_t value = at.node.is_number_unsigned()
                                   ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                         at.node.get<std::uint64_t>(), UINT32_MAX + 1ull))
                                   : at.node.get<std::int64_t>();
    if (value < INT32_MIN || value > static_cast<std::int64_t>(UINT32_MAX))
      Fail(at.path, "value " + at.node.dump() + " out of range");
    return static_cast<std::uint32_t>(value);
  }
  Fail(at.path, "expected an integer");
}

std::uint32_t JsonReader::ReadBits32(std::string_view field) { return ReadBits32At(Field(field)); }

std::uint32_t JsonReader::ReadColorBits(std::string_view field) {
  const Located at = Field(field);
  static constexpr char kColour[] =
      "expected a colour: a number or hexadecimal text \"0xBBGGRR\" (a COLORREF: red in the "
      "low byte, blue in the third)";
  if (at.node.is_string()) {
    std::uint32_t bits = 0;
    if (!ParseHex32(at.node.get<std::string>(), bits)) Fail(at.path, kColour);
    return bits;
  }
  if (!at.node.is_number_integer()) Fail(at.path, kColour);
  // Hands over the node already found instead of the field name: a second Field call inside a list
  // would move on to the next element.
  return ReadBits32At(at);
}

void JsonReader::ReadChar(char& dest, std::string_view field) {
  dest = static_cast<char>(static_cast<unsigned char>(ReadUnsigned(field, 255, false)));
}

void JsonReader::ReadBool(bool& dest, std::string_view field) {
  const Located at = Field(field);
  if (!at.node.is_boolean()) Fail(at.path, "expected true or false");
  dest = at.node.get<bool>();
}

// Reads the bytes of a resource or blob, given inline as base64 or by naming a file. The names it
// uses are marked on the back of the stack, so the caller must have pushed this same object first,
// or Pop would report them as unknown.
std::vector<std::uint8_t> JsonReader::ReadData(const json& object, const std::string& path,
                                               bool allowFile) {
  std::vector<std::uint8_t> data;
  const auto dataIt = object.find("data");
  const auto fileIt = object.find("file");
  if (dataIt != object.end() && allowFile && fileIt != object.end())
    Fail(ChildPath(path, "file"), "give \"data\" or \"file\", not both");
  if (dataIt != object.end()) {
    stack_.back().used.insert("data");
    if (!dataIt->is_string() || !Base64Decode(dataIt->get_ref<const std::string&>(), data))
      Fail(ChildPath(path, "data"), "expected base64 text");
  } else if (allowFile && fileIt != object.end()) {
    stack_.back().used.insert("file");
    if (!fileIt->is_string()) Fail(ChildPath(path, "file"), "expected a file path");
    std::filesystem::path file(fileIt->get<std::string>());
    // Relative paths count from the reader's base directory, not from the directory the process
    // runs in.
    if (file.is_relative()) file = baseDirectory_ / file;
    std::error_code ec;
    // Directories, pipes and devices are refused before the size is asked for, since the read
    // below needs a definite length.
    if (!std::filesystem::is_regular_file(file, ec)) {
      Fail(ChildPath(path, "file"),
           "cannot read " + file.string() + ": " + (ec ? ec.message() : "not a regular file"));
    }
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) Fail(ChildPath(path, "file"), "cannot read " + file.string() + ": " + ec.message());
    // Written as a subtraction so that a huge size cannot overflow a sum. It cannot go below zero,
    // because the total grows only after this test has passed. With 500 MiB packed, a file of 12
    // MiB still fits and one of 13 MiB does not.
    if (size > kMaxJsonFileBytes - packedFileBytes_) {
      Fail(ChildPath(path, "file"), file.string() + " (" + std::to_string(size) +
                                        " bytes) would bring the packed files over the limit of " +
                                        std::to_string(kMaxJsonFileBytes) + " bytes");
    }
    packedFileBytes_ += size;
    std::ifstream in(file, std::ios::binary);
    data.resize(static_cast<std::size_t>(size));
    // Fails if fewer bytes arrive than were measured, for example when the file shrank in between.
    if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size)))
      Fail(ChildPath(path, "file"), "cannot read " + file.string());
  } else {
    Fail(ChildPath(path, "data"), allowFile ? "missing field (or \"file\")" : "missing field");
  }
  if (const auto sizeIt = object.find("size"); sizeIt != object.end()) {
    stack_.back().used.insert("size");
    if (!sizeIt->is_number_unsigned() && !sizeIt->is_number_integer())
      Fail(ChildPath(path, "size"), "expected an unsigned integer");
    if (!sizeIt->is_number_integer() || sizeIt->get<std::int64_t>() < 0 ||
        static_cast<std::uint64_t>(sizeIt->get<std::int64_t>()) != data.size())
      Fail(ChildPath(path, "size"),
           "does not match the " + std::to_string(data.size()) + " bytes of the data");
  }
  return data;
}

void JsonReader::ReadResource(ResourceRecord& dest, std::string_view field) {
  const Located at = Field(field);
  if (!at.node.is_object()) Fail(at.path, "expected a resource record object");
  Push(at);
  ResourceRecord record;
  // A record given by "file" may leave out its number (0), library (none)
  // and source path (the file's path as written).
  const bool fromFile = !at.node.contains("data") && at.node.contains("file");
  if (!fromFile || at.node.contains("number"))
    record.number = static_cast<std::int32_t>(ReadSigned("number", INT32_MIN, INT32_MAX));
  if (!fromFile || at.node.contains("library")) ReadString(record.library, "library");
  if (!fromFile || at.node.contains("sourcePath")) {
    ReadString(record.sourcePath, "sourcePath");
  } else {
    // Stores the path as the document spells it, without the base directory that ReadData puts in
    // front to open the file.
    ReadString(record.sourcePath, "file");
  }
  record.data = ReadData(at.node, at.path, true);
  Pop();
  dest = std::move(record);
}

void JsonReader::ReadBlob(BlobRecord& dest, std::string_view field) {
  const Located at = Field(field);
  if (!at.node.is_object()) Fail(at.path, "expected a blob object");
  Push(at);
  BlobRecord blob;
  const bool fromFile = !at.node.contains("data") && at.node.contains("file");
  ReadString(blob.sourcePath, fromFile && !at.node.contains("sourcePath") ? "file" : "sourcePath");
  blob.data = ReadData(at.node, at.path, true);
  Pop();
  dest = std::move(blob);
}

// Opens a record and settles three things in a fixed order: its class, the defaults for its
// missing fields, then its version. The defaults depend on the class, and the version may itself
// come from the defaults. The caller must close the record afterwards, so that its unread names
// are checked.
ClassTag JsonReader::ReadTag(std::string_view expectedClass) {
  std::string key = pendingKey_.empty() ? std::string(expectedClass) : pendingKey_;
  pendingKey_.clear();
  // An array goes by position, so only an object needs a name here. An empty name would look up a
  // field called "", hence the error for the calling code.
  if (key.empty() && !stack_.back().node->is_array())
    throw std::logic_error("JsonReader::ReadTag needs a key or an expected class");
  const Located at = Field(key);
  if (!at.node.is_object()) Fail(at.path, "expected a record object");
  Push(at, true);
  // Errors raised before the stored class is known name the expected class. For a registry read
  // that is empty, and the real name is put in further down.
  stack_.back().className = std::string(expectedClass);
  ClassTag tag;
  // The class may be left out where it is known: a fixed member record, or
  // the class of the default record in this place.
  std::string className;
  const auto classIt = at.node.find("class");
  if (classIt != at.node.end()) {
    if (!classIt->is_string()) Fail(ChildPath(at.path, "class"), "expected a class name");
    className = classIt->get<std::string>();
  } else if (!expectedClass.empty()) {
    className = expectedClass;
  } else if (at.defaults != nullptr && at.defaults->is_object() && at.defaults->contains("class") &&
             (*at.defaults)["class"].is_string()) {
    className = (*at.defaults)["class"].get<std::string>();
  } else {
    Fail(ChildPath(at.path, "class"), "expected a class name");
  }
  Frame& frame = stack_.back();
  // The record's defaults: the default in this place when it is a record of
  // the same class, else a new object of the class.
  if (!frame.fromDefault) {
    // If the default here is a record of class A and the document names B, A's values must not
    // fill B's gaps. The defaults recorded for B are used instead; if there are none, every field
    // has to be written out.
    const json* same = frame.defaults;
    if (same != nullptr &&
        !(same->is_object() && same->contains("class") && (*same)["class"] == className))
      same = nullptr;
    if (same == nullptr && defaults_ != nullptr) {
      const auto it = defaults_->records.find(className);
      if (it != defaults_->records.end()) same = &it->second;
    }
    frame.defaults = same;
  }
  // The binary form never compares a fixed record's class name; a JSON
  // description is written by hand, so a different name there is a mistake.
  if (!expectedClass.empty() && className != expectedClass) {
    Fail(ChildPath(at.path, "class"),
         "expected \"" + std::string(expectedClass) + "\", found \"" + className + "\"");
  }
  tag.name = FromUtf8(className);
  if (expectedClass.empty()) stack_.back().className = className;
  // Goes through Field like any other member, so a record may leave out its version and get that
  // of its defaults. That works only because frame.defaults was set above.
  ReadInt(tag.version, "version");
  // Records are written at their class's newest version: a version above it
  // (or below 0) in a description is a mistake, not something stored.
  const json* newest = stack_.back().defaults;
  // The newest version is known only through the defaults; without them any version passes here.
  if (!stack_.back().fromDefault && newest != nullptr && newest->is_object() &&
      newest->contains("version") && (*newest)["version"].is_number_integer()) {
    const std::int64_t top = (*newest)["version"].get<std::int64_t>();
    if (tag.version < 0 || tag.version > top) {
      Fail(ChildPath(at.path, "version"), "version " + std::to_string(tag.version) + " of " +
                                              className + " out of range 0 to " +
                                              std::to_string(top));
    }
  }
  return tag;
}

// Opens the array and returns its length. A list in the document replaces the default list as a
// whole, with no merging by position. The minimum element size is ignored, since the elements are
// already in memory.
std::int32_t JsonReader::ReadListCount(std::string_view field, std::size_t) {
  const Located at = Field(field);
  if (!at.node.is_array()) Fail(at.path, "expected a list");
  if (at.node.size() > static_cast<std::size_t>(INT32_MAX)) Fail(at.path, "list too long");
  // Element defaults are looked up under the enclosing record's class and the field name, joined
  // by a dot. A group inside a record keeps that record's class name, so its lists use the same
  // prefix.
  const std::string listKey = stack_.back().className + "." + std::string(field);
  Push(at);
  if (defaults_ != nullptr) {
    const auto it = defaults_->elements.find(listKey);
    if (it != defaults_->elements.end()) stack_.back().elementDefault = &it->second;
  }
  return static_cast<std::int32_t>(at.node.size());
}

// A group has no tag, so it is not marked as a record: members called "class" or "version" get no
// exemption here and count as unknown unless they are read.
void JsonReader::BeginGroup(std::string_view field) {
  const Located at = Field(field);
  if (!at.node.is_object()) Fail(at.path, "expected an object");
  Push(at);
}

}  // namespace vistrello
