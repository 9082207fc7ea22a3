// Settings file format (UTF-8 text, one item per line; modelled on .reg exports):
//
//   ; Vistrello settings: registry keys under HKEY_CURRENT_USER
//   [HKEY_CURRENT_USER\Software\Brightloom\Vistrello Maker\Screensaver]
//   "AllScreensSame"=dword:00000000
//   "\"SoundVolume\""=dword:00000064
//   "Path"="C://"
//
//   [HKEY_CURRENT_USER\Software\Brightloom\Vistrello Maker\Screensaver\Screen 1]
//   "Adapter ID"=hex:6d,ed,e9,27,8c,2c,01,40,b7,97,3b,51,8d,39,65,22
//
// - A line "[HKEY_CURRENT_USER\<path>]" starts a key; the path runs to the last "]" of the
//   line, its components are separated by single backslashes. A key may appear more than once;
//   its values are merged.
// - A value line is a quoted name, "=", and the data: dword:<1 to 8 hex digits> (REG_DWORD),
//   hex:<two-digit hex bytes separated by commas, possibly none> (REG_BINARY) or a quoted
//   string (REG_SZ). The empty name "" is the key's default value.
// - Quoted names and strings escape \\ \" \n \r \t and \xHH; every other control byte and
//   every byte that is not part of valid UTF-8 is written as \xHH, so any bytes survive.
// - Blank lines and lines starting with ";" or "#" are ignored; spaces and tabs around
//   items are ignored.
// - Names of keys and values compare ignoring ASCII case, as the registry's do. A value named
//   twice in one key, a value before any key, or anything else is an error that makes the
//   whole file unreadable (reported with its line; nothing of it is used).
//
// Writes: the directory is created (mode 0700), a lock is taken on it (flock), the file is
// read again, the one value is changed, the result goes to a temporary file in the same
// directory that is flushed (fsync) and renamed over the file. An unreadable file is first
// renamed to "<name>.corrupt-<UTC time>" so that nothing the user had is lost.
#include "host/settings_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

namespace vistrello {

namespace {

// The parser accepts this root in any ASCII case, while SerializeModel writes it exactly as
// spelled here. Key::path() and Model paths leave it out.
constexpr std::string_view kRootName = "HKEY_CURRENT_USER";

// Folds only A to Z and leaves bytes from 0x80 up alone, so the result doesn't depend on the
// locale and UTF-8 sequences stay intact. The map keys in Model and KeyData are built with this
// function, so every lookup has to fold the same way.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && Lower(a) == Lower(b);
}

// Length of the valid UTF-8 sequence starting at s[i], 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  // ASCII needs no further checks. The lead bytes refused below are continuation bytes (0x80 to
  // 0xBF), 0xC0 and 0xC1, which could only start overlong forms, and 0xF5 upwards, which would
  // exceed U+10FFFF.
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid. This check also keeps the loop
  // below inside the view.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For E2 82 AC, cp goes from 2 to 2*64+2 = 130 and then
    // to 130*64+44 = 8364, which is U+20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses code points written with more bytes than they need (E0 80 80 would decode to 0),
  // values above U+10FFFF, and the surrogates, which are not valid in UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

const char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, unsigned char b) {
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 15]);
}

// Inverse of ParseQuoted: reading the result back gives the same bytes. No raw newline ever
// reaches the output, which matters because ParseText splits the file into lines before it looks
// at quotes.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      AppendHexByte(out, b);
    } else if (b >= 0x80) {
      const std::size_t n = Utf8SequenceLength(s, i);
      // Only the one offending byte is escaped and the scan resumes at the next byte, so valid
      // text after it stays readable. The surrogate ED A0 80 comes out as \xed\xa0\x80.
      if (n == 0) {
        out += "\\x";
        AppendHexByte(out, b);
      } else {
        out.append(s.substr(i, n));
        // A valid sequence is copied whole and skipped in one step; the continue avoids the extra
        // increment at the end of the loop.
        i += n;
        continue;
      }
    } else {
      out.push_back(c);
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Returns a narrower view into the same characters, so the caller's text must outlive the result.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits a key path into components: an optional single trailing backslash; no empty,
// over-long or control-character components. Gives the canonical form (single backslashes).
std::optional<std::string> CanonicalKeyPath(std::string_view path) {
  // Only one trailing backslash is dropped: "A\B\" becomes "A\B", while "A\B\\" still ends in a
  // backslash and fails the final length check.
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  std::size_t componentLength = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto b = static_cast<unsigned char>(path[i]);
    if (b < 0x20 || b == 0x7F) return std::nullopt;
    if (path[i] == '\\') {
      // A separator with nothing before it means a leading or doubled backslash.
      if (componentLength == 0) return std::nullopt;
      componentLength = 0;
    } else if (++componentLength > SettingsStore::kMaxKeyNameBytes) {
      return std::nullopt;
    }
  }
  if (componentLength == 0) return std::nullopt;
  return std::string(path);
}

struct ParseError {
  std::size_t line = 0;
  std::string what;
};

// Reads a quoted item at the start of `s`; on success `s` is left after the closing quote.
bool ParseQuoted(std::string_view& s, std::string& out, std::string& error) {
  if (s.empty() || s.front() != '"') {
    error = "expected a quoted text";
    return false;
  }
  // Output is built up as the scan goes, so after a failure `out` may hold part of the text while
  // `s` is unchanged. Callers use `out` only when the result is true.
  out.clear();
  std::size_t i = 1;
  while (i < s.size()) {
    const char c = s[i];
    const auto b = static_cast<unsigned char>(c);
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      // A backslash as the last character leaves the loop and is reported as a missing closing
      // quote.
      if (i + 1 >= s.size()) break;
      const char e = s[i + 1];
      switch (e) {
        case '\\':
        case '"':
          out.push_back(e);
          i += 2;
          continue;
        case 'n':
          out.push_back('\n');
          i += 2;
          continue;
        case 'r':
          out.push_back('\r');
          i += 2;
          continue;
        case 't':
          out.push_back('\t');
          i += 2;
          continue;
        case 'x': {
          // Both digits must lie inside the view, and -1 from either one ends up in l, so a single
          // test covers a short or malformed escape. For \x41 the byte is 4*16+1 = 65, the letter
          // A.
          const int h = i + 3 < s.size() ? HexDigit(s[i + 2]) : -1;
          const int l = h >= 0 ? HexDigit(s[i + 3]) : -1;
          if (l < 0) {
            error = "\\x must be followed by two hexadecimal digits";
            return false;
          }
          out.push_back(static_cast<char>(h * 16 + l));
          i += 4;
          continue;
        }
        default:
          error = std::string("unknown escape \\") + e;
          return false;
      }
    }
    // A raw tab is accepted although Quote writes it as \t. Bytes from 0x80 up are also taken as
    // they are, without a UTF-8 check; Quote escapes the invalid ones at the next write.
    if ((b < 0x20 && c != '\t') || b == 0x7F) {
      error = "control character inside quotes (write it as \\xHH)";
      return false;
    }
    out.push_back(c);
    ++i;
  }
  error = "missing closing quote";
  return false;
}

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

// Finds the key whatever its ASCII case, or appends it with the given spelling. The reference
// points into the `keys` vector, so adding another key may invalidate it.
SettingsStore::KeyData& SettingsStore::Model::Ensure(const std::string& path) {
  const std::string lower = Lower(path);
  auto it = index.find(lower);
  if (it != index.end()) return keys[it->second];
  // The size before push_back is the position the new entry gets. The indexes hold positions
  // rather than pointers, so they stay right when the vector reallocates or the whole Model is
  // copied.
  index.emplace(lower, keys.size());
  keys.push_back(KeyData{path, {}, {}});
  return keys.back();
}

// Returns null when either the key or the value is missing. The pointer refers to an element of
// the model and lasts only until the model is changed or replaced.
const SettingsStore::Value* SettingsStore::Model::Find(const std::string& path,
                                                       std::string_view name) const {
  auto key = index.find(Lower(path));
  if (key == index.end()) return nullptr;
  const KeyData& data = keys[key->second];
  auto value = data.index.find(Lower(name));
  return value == data.index.end() ? nullptr : &data.values[value->second];
}

// Creates the key if needed. Replacing a value may also change its type, since the whole variant
// is assigned; its place in the file order stays the same.
void SettingsStore::Model::Set(const std::string& path, std::string_view name, Data data) {
  KeyData& key = Ensure(path);
  const std::string lower = Lower(name);
  auto it = key.index.find(lower);
  if (it != key.index.end()) {
    // The registry keeps the name as first written; so do we.
    key.values[it->second].data = std::move(data);
    return;
  }
  key.index.emplace(lower, key.values.size());
  key.values.push_back(Value{std::string(name), std::move(data)});
}

namespace {

// Model and Data are private to SettingsStore, so this free function can't name them; as a
// template it gets them from Load, which can. The model is filled while parsing, so after an error
// it holds the lines before the bad one and the caller must discard it.
template <typename ModelT, typename DataT>
std::optional<ParseError> ParseText(std::string_view text, ModelT& model) {
  std::optional<std::string> currentKey;
  std::size_t lineNumber = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    ++lineNumber;
    // When no newline is left, find gives npos and min turns that into the text size. The last
    // line therefore needs no newline, and pos = end + 1 then ends the loop.
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Accepts files with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) return ParseError{lineNumber, "NUL byte"};
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // A lone "[" fails here too, because its last character is "[". The line therefore has at
      // least two characters when the brackets are cut off below.
      if (line.back() != ']') return ParseError{lineNumber, "key line does not end with \"]\""};
      std::string_view path = line.substr(1, line.size() - 2);
      if (!StartsWithIgnoreCase(path, kRootName) || path.size() <= kRootName.size() ||
          path[kRootName.size()] != '\\') {
        return ParseError{lineNumber, "key path must start with \"HKEY_CURRENT_USER\\\""};
      }
      auto canonical = CanonicalKeyPath(path.substr(kRootName.size() + 1));
      if (!canonical) return ParseError{lineNumber, "malformed key path"};
      // Registers the key even if no value follows, so empty keys survive being rewritten. A
      // repeated key finds the existing entry, and its values are added there.
      model.Ensure(*canonical);
      currentKey = std::move(canonical);
      continue;
    }
    if (!currentKey) return ParseError{lineNumber, "value outside any key"};
    std::string name;
    std::string error;
    // ParseQuoted moves `line` past the closing quote, so the code below sees only what follows
    // the name.
    if (!ParseQuoted(line, name, error)) return ParseError{lineNumber, "value name: " + error};
    line = Trim(line);
    if (line.empty() || line.front() != '=') {
      return ParseError{lineNumber, "expected \"=\" after the value name"};
    }
    line = Trim(line.substr(1));
    DataT data;
    if (!line.empty() && line.front() == '"') {
      std::string value;
      if (!ParseQuoted(line, value, error)) return ParseError{lineNumber, "string value: " + error};
      if (!Trim(line).empty()) return ParseError{lineNumber, "text after the string value"};
      data = std::move(value);
    } else if (StartsWithIgnoreCase(line, "dword:")) {
      // Spaces around the whole item are already gone, but one straight after the colon counts as
      // a digit and is refused.
      std::string_view digits = line.substr(6);
      if (digits.empty() || digits.size() > 8) {
        return ParseError{lineNumber, "dword needs 1 to 8 hexadecimal digits"};
      }
      std::uint32_t v = 0;
      for (char c : digits) {
        const int d = HexDigit(c);
        if (d < 0) return ParseError{lineNumber, "dword needs 1 to 8 hexadecimal digits"};
        // Eight digits at most, so the 32 bits can't overflow. For "64" v becomes 6 and then
        // 6*16+4 = 100.
        v = v * 16 + static_cast<std::uint32_t>(d);
      }
      data = v;
    } else if (StartsWithIgnoreCase(line, "hex:")) {
      std::vector<std::uint8_t> bytes;
      std::string_view rest = Trim(line.substr(4));
      // An empty list skips the loop and gives an empty binary value, which SerializeModel writes
      // back as a bare "hex:".
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = Trim(rest.substr(0, comma));
        const int h = item.size() == 2 ? HexDigit(item[0]) : -1;
        const int l = h >= 0 ? HexDigit(item[1]) : -1;
        if (l < 0) return ParseError{lineNumber, "hex bytes are two hexadecimal digits each"};
        bytes.push_back(static_cast<std::uint8_t>(h * 16 + l));
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
        // Needed because a rest that is empty after a comma would otherwise end the loop as if the
        // list were complete.
        if (Trim(rest).empty()) return ParseError{lineNumber, "hex list ends with \",\""};
      }
      data = std::move(bytes);
    } else {
      return ParseError{lineNumber, "value must be dword:, hex: or a quoted string"};
    }
    // Model::Set would silently overwrite, so the duplicate is caught first. Names that differ
    // only in ASCII case count as the same, also when the key's values are spread over several
    // sections.
    if (model.Find(*currentKey, name)) {
      return ParseError{lineNumber, "value " + Quote(name) + " given twice in one key"};
    }
    model.Set(*currentKey, name, std::move(data));
  }
  return std::nullopt;
}

// Joins both parts of the time into one number for Identity, so that two writes within the same
// second can still be told apart where the file system records finer times.
std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Gives names without separators that sort by time, such as 19700101T000000Z for 0.
std::string UtcStamp(std::time_t t) {
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Creates every missing directory of `dir` with mode 0700.
bool MakeDirectories(const std::filesystem::path& dir, std::string& error) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    // Builds the path one component at a time: "/a/b" tries "/", "/a" and "/a/b". Directories that
    // already exist keep their mode.
    partial /= part;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      // Saved because the stat call below may change errno before the message is built.
      const int err = errno;
      struct stat existing {};
      // Some file systems report other errors for directories that already exist.
      if (stat(partial.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) continue;
      error = "cannot create directory '" + partial.string() + "': " + std::strerror(err);
      return false;
    }
  }
  struct stat st {};
  // EEXIST is also what mkdir gives when a plain file has the name, so the final path is checked
  // once more.
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "'" + dir.string() + "' is not a directory";
    return false;
  }
  return true;
}

// write may take only part of the data, so the loop goes on with the remainder. On false, errno
// still holds the cause for the caller's message.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Owns one descriptor and closes it on every return path; -1 means none. It can't be copied, as
// two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands ownership to the caller, who must close it. Write uses this to see the result of close,
  // which the destructor ignores.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file, Options options)
    : file_(std::move(file)), options_(std::move(options)) {}

SettingsStore SettingsStore::Open(std::filesystem::path file, Options options) {
  return SettingsStore(std::move(file), std::move(options));
}

std::filesystem::path SettingsStore::DefaultPath(
    const std::function<const char*(const char*)>& getenv) {
  auto get = [&](const char* name) -> const char* {
    return getenv ? getenv(name) : std::getenv(name);
  };
  const char* xdg = get("XDG_CONFIG_HOME");
  // Relative values are ignored, here and for HOME, so the location never depends on the current
  // directory.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "vistrello" / "settings.ini";
  const char* home = get("HOME");
  std::string homeDir = home && home[0] == '/' ? home : "";
  // The password database is consulted only with the real environment. With an injected getenv
  // that gives no usable HOME, the result is an empty path.
  if (homeDir.empty() && !getenv) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
      homeDir = pw->pw_dir;
    }
  }
  if (homeDir.empty()) return {};
  return std::filesystem::path(homeDir) / ".config" / "vistrello" / "settings.ini";
}

void SettingsStore::Report(const std::string& line) {
  if (options_.report) {
    options_.report(line);
  } else {
    std::cerr << "vistrello: " << line << '\n';
  }
}

// Reads and parses one file without touching current_: Refresh stores the result there, while
// Write uses it as the base for its change. Every failure except a missing file ends in `corrupt`,
// which returns an empty model, so callers need only look at the state.
SettingsStore::Loaded SettingsStore::Load(const std::filesystem::path& file) {
  Loaded loaded;
  if (file.empty()) return loaded;
  auto corrupt = [&](const std::string& why) {
    loaded.state = FileState::Corrupt;
    // Parsing may have stopped halfway, so the values read before the bad line are dropped.
    loaded.model = Model{};
    for (const Identity& seen : reportedCorrupt_) {
      // The same version of the file is reported once per store, though it may be loaded again by
      // Write or by later queries. Once the file changes its identity differs, and a new problem
      // is reported.
      if (seen == loaded.identity) return loaded;
    }
    reportedCorrupt_.push_back(loaded.identity);
    Report("settings file '" + file.string() + "' " + why +
           "; using default settings, and the file will be kept aside before it is replaced");
    return loaded;
  };
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before the regular-file check below
  // could refuse it. O_NOCTTY keeps a terminal device from becoming the controlling terminal.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0) {
    const int err = errno;
    // No file is the normal first-run case: the state stays Missing, the identity stays at its
    // default and nothing is reported.
    if (err == ENOENT) return loaded;
    // Present but not openable: identify it by what stat sees so it is reported once.
    if (stat(file.c_str(), &st) == 0) {
      loaded.identity = {
          true, st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
    } else {
      loaded.identity.exists = true;
    }
    return corrupt(std::string("cannot be opened: ") + std::strerror(err));
  }
  if (fstat(fd.get(), &st) != 0) return corrupt(std::string("cannot be read: ") + strerror(errno));
  // Taken from the open descriptor rather than the path, so it describes the very file that is
  // read even if another process renames a new one into place meanwhile.
  loaded.identity = {
      true, st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
  if (!S_ISREG(st.st_mode)) return corrupt("is not a regular file");
  if (st.st_size > static_cast<off_t>(kMaxFileBytes)) {
    return corrupt("is larger than " + std::to_string(kMaxFileBytes) + " bytes");
  }
  // Read at most one byte more than allowed, in case the file grows meanwhile.
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return corrupt(std::string("cannot be read: ") + std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > kMaxFileBytes) {
      return corrupt("is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    }
    // The buffer starts one byte larger than the reported size, so filling it means that the file
    // grew. It is then enlarged and reading goes on until end of file or the size limit.
    if (got == text.size() && text.size() <= kMaxFileBytes) text.resize(text.size() + 4096);
  }
  // Cuts off the unused zero bytes, which ParseText would refuse as NUL bytes.
  text.resize(got);
  if (auto error = ParseText<Model, Data>(text, loaded.model)) {
    return corrupt("is unreadable at line " + std::to_string(error->line) + ": " + error->what);
  }
  loaded.state = FileState::Good;
  return loaded;
}

// Costs one stat call when nothing changed. A missing file leaves `now` at its default, which
// equals the identity of an earlier Missing load, so that case isn't reloaded either.
void SettingsStore::Refresh() {
  Identity now;
  struct stat st {};
  if (!file_.empty() && stat(file_.c_str(), &st) == 0) {
    now = {
        true, st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
  }
  if (loadedOnce_ && now == current_.identity) return;
  // Replaces the whole model, including after the file has been deleted or become corrupt, so
  // pointers from an earlier Find are no longer valid.
  current_ = Load(file_);
  loadedOnce_ = true;
}

// Touches only created_, not the file. If "Software\A" was opened first, a later "SOFTWARE\a"
// gives a Key spelled "Software\A", and created_ keeps one entry for both.
std::optional<SettingsStore::Key> SettingsStore::CreateKey(std::string_view path) {
  auto canonical = CanonicalKeyPath(path);
  if (!canonical) return std::nullopt;
  const std::string lower = Lower(*canonical);
  bool known = false;
  for (const std::string& created : created_) {
    if (Lower(created) == lower) {
      known = true;
      *canonical = created;  // keep the spelling first used
      break;
    }
  }
  if (!known) created_.push_back(*canonical);
  return Key(std::move(*canonical));
}

std::optional<SettingsStore::Key> SettingsStore::CreateKey(const Key& parent,
                                                           std::string_view subkey) {
  // An empty subkey would leave just a trailing backslash, which CanonicalKeyPath strips, and so
  // would open the parent itself.
  if (subkey.empty() || subkey.front() == '\\') return std::nullopt;
  return CreateKey(parent.path() + "\\" + std::string(subkey));
}

// The pointer refers into current_ and may dangle after the next query, so the Query methods copy
// the value out before returning.
const SettingsStore::Value* SettingsStore::Find(const Key& key, std::string_view name) {
  Refresh();
  return current_.model.Find(key.path(), name);
}

std::optional<std::uint32_t> SettingsStore::QueryDword(const Key& key, std::string_view name) {
  const Value* v = Find(key, name);
  if (!v || !std::holds_alternative<std::uint32_t>(v->data)) return std::nullopt;
  return std::get<std::uint32_t>(v->data);
}

std::optional<std::string> SettingsStore::QueryString(const Key& key, std::string_view name) {
  const Value* v = Find(key, name);
  if (!v || !std::holds_alternative<std::string>(v->data)) return std::nullopt;
  return std::get<std::string>(v->data);
}

std::optional<std::vector<std::uint8_t>> SettingsStore::QueryBinary(const Key& key,
                                                                    std::string_view name) {
  const Value* v = Find(key, name);
  if (!v || !std::holds_alternative<std::vector<std::uint8_t>>(v->data)) return std::nullopt;
  return std::get<std::vector<std::uint8_t>>(v->data);
}

bool SettingsStore::SetDword(const Key& key, std::string_view name, std::uint32_t value) {
  return Write(key, name, value);
}

bool SettingsStore::SetString(const Key& key, std::string_view name, std::string_view value) {
  return Write(key, name, std::string(value));
}

bool SettingsStore::SetBinary(const Key& key, std::string_view name,
                              const std::vector<std::uint8_t>& value) {
  return Write(key, name, value);
}

std::string SettingsStore::SerializeModel(const Model& model) const {
  std::string out =
      "; Vistrello settings: registry keys under HKEY_CURRENT_USER.\n"
      "; Written by Vistrello; see docs/settings.md for the format.\n";
  // Works on a copy so that opened keys can be added without changing the caller's model. Those
  // already in the file are found by Ensure and keep the file's spelling and position; the others
  // go to the end.
  Model merged = model;
  for (const std::string& created : created_) merged.Ensure(created);
  for (const KeyData& key : merged.keys) {
    out += "\n[";
    out += kRootName;
    out += '\\';
    out += key.path;
    out += "]\n";
    for (const Value& value : key.values) {
      out += Quote(value.name);
      out += '=';
      if (const auto* dword = std::get_if<std::uint32_t>(&value.data)) {
        char text[16];
        // Always eight digits, so 100 is written as dword:00000064.
        std::snprintf(text, sizeof text, "dword:%08x", static_cast<unsigned>(*dword));
        out += text;
      } else if (const auto* text = std::get_if<std::string>(&value.data)) {
        out += Quote(*text);
      } else {
        out += "hex:";
        const auto& bytes = std::get<std::vector<std::uint8_t>>(value.data);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          // Commas go only between bytes, since the parser refuses a list that ends with one.
          if (i) out += ',';
          AppendHexByte(out, bytes[i]);
        }
      }
      out += '\n';
    }
  }
  return out;
}

// Starts from the file's current contents, so a missing or corrupt file gives just the header
// comment and the keys opened in this store.
std::string SettingsStore::Serialize() {
  Refresh();
  return SerializeModel(current_.model);
}

// All three Set methods end here. The change is made on a fresh copy from disk, not on current_,
// so values saved by other processes since the last query are kept.
bool SettingsStore::Write(const Key& key, std::string_view name, Data data) {
  if (file_.empty()) {
    Report("no settings file location (neither XDG_CONFIG_HOME nor HOME is set); not saved");
    return false;
  }
  // A link to the settings file (dotfile managers) is written through, not replaced.
  std::filesystem::path target = file_;
  std::error_code ec;
  // Renaming over the link would replace the link itself, so the file it points to becomes the
  // target. The lock, the temporary file and any file kept aside then belong to that file's
  // directory.
  if (std::filesystem::is_symlink(file_, ec)) {
    auto resolved = std::filesystem::weakly_canonical(file_, ec);
    if (!ec) target = resolved;
  }
  // A bare file name has no parent path; "." stands for it so that the directory can be opened.
  const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  std::string error;
  if (!MakeDirectories(dir, error)) {
    Report("settings not saved: " + error);
    return false;
  }
  // Serves both for the lock and for the final fsync. Closing it on return releases the lock, so
  // it has to stay open until the rename is done.
  FileDescriptor dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) {
    Report("settings not saved: cannot open '" + dir.string() + "': " + std::strerror(errno));
    return false;
  }
  // Serialises writers of this directory; without flock support we still write atomically.
  while (flock(dirFd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }

  // Must come after the lock: a file read earlier could miss a value that another writer was just
  // saving, and the rename below would then discard it.
  Loaded fresh = Load(target);
  if (fresh.state == FileState::Corrupt) {
    const std::time_t now = options_.now ? options_.now() : std::time(nullptr);
    const std::string base = target.filename().string() + ".corrupt-" + UtcStamp(now);
    bool kept = false;
    std::filesystem::path aside;
    // Two corrupt files within the same second get the same base name, so later attempts append
    // "-2", "-3" and so on up to "-100". Any error other than a taken name ends the attempts at
    // once.
    for (int attempt = 1; attempt <= 100 && !kept; ++attempt) {
      aside = dir / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
      // Never replaces an earlier kept file.
      if (renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
        kept = true;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (!kept) {
      Report("settings not saved: the unreadable file '" + target.string() +
             "' could not be kept aside (" + std::strerror(errno) + ")");
      return false;
    }
    Report("kept the unreadable settings file as '" + aside.string() + "'");
    // Starts empty, holding only the new value and the keys opened here. The cleared identity also
    // means that no permissions are copied from an old file below.
    fresh = Loaded{};
  }

  fresh.model.Set(key.path(), name, std::move(data));
  const std::string text = SerializeModel(fresh.model);
  // Load treats a larger file as corrupt, so writing it would make every setting unreadable. The
  // existing file is still untouched at this point.
  if (text.size() > kMaxFileBytes) {
    Report("settings not saved: the file would exceed " + std::to_string(kMaxFileBytes) + " bytes");
    return false;
  }

  // Placed in the target's directory because rename can't move a file to another file system.
  // mkostemp replaces the X characters in tempName itself, so the name used later is the real one.
  std::string tempName = (dir / (target.filename().string() + ".tmp-XXXXXX")).string();
  FileDescriptor out(mkostemp(tempName.data(), O_CLOEXEC));
  if (out.get() < 0) {
    Report("settings not saved: cannot create a file in '" + dir.string() +
           "': " + std::strerror(errno));
    return false;
  }
  struct stat old {};
  // mkostemp creates the file readable and writable by its owner only. A replaced file passes on
  // its own mode, while a new one keeps the private default.
  if (fresh.identity.exists && stat(target.c_str(), &old) == 0) {
    fchmod(out.get(), old.st_mode & 07777);
  }
  // The data must be on disk before the rename; otherwise a crash could leave the settings name
  // pointing at an incomplete file.
  const bool ok = WriteAll(out.get(), text) && fsync(out.get()) == 0;
  const int writeErrno = errno;
  // The steps run in order and stop at the first failure, so the target is replaced only after
  // writing, flushing and closing have all succeeded. release() makes sure the destructor doesn't
  // close the descriptor again.
  if (!ok || ::close(out.release()) != 0 || ::rename(tempName.c_str(), target.c_str()) != 0) {
    // writeErrno belongs to a failed write or fsync, errno to a failed close or rename. It is
    // picked before unlink, which may overwrite errno.
    const int err = ok ? errno : writeErrno;
    ::unlink(tempName.c_str());
    Report("settings not saved to '" + target.string() + "': " + std::strerror(err));
    return false;
  }
  // Flushes the directory entry so that the rename itself survives a crash. The new file is
  // already in place, so the result doesn't affect the return value.
  fsync(dirFd.get());
  // The next query reads the file just written (its identity changed), which also picks up
  // values other processes wrote before us.
  return true;
}

}  // namespace vistrello
