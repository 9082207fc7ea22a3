// The user's settings as a small registry: keys under HKEY_CURRENT_USER holding
// named DWORD, string and binary values, kept in one text file (format at the
// top of settings_store.cpp and in docs/settings.md).
//
// Every query looks at the file again when it changed on disk, and every write
// re-reads the file under a lock, changes one value and replaces the file
// atomically, so two processes (the saver and its configuration dialog) never
// lose each other's values. A file that cannot be read is reported once, read
// as empty, and moved aside (never overwritten) before the first write.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vistrello {

// Registry value types.
enum class ValueType { Dword, String, Binary };

class SettingsStore {
 public:
  // A file larger than this is treated as corrupt and never read into memory.
  static constexpr std::size_t kMaxFileBytes = 1 << 20;
  // Key names longer than this are refused (the registry's own limit).
  static constexpr std::size_t kMaxKeyNameBytes = 255;

  struct Options {
    // Receives one line per problem; standard error when empty.
    std::function<void(const std::string&)> report;
    // Seconds since 1970 for the name of a moved-aside corrupt file; the system clock when empty.
    std::function<std::time_t()> now;
  };

  // An opened key: its path below HKEY_CURRENT_USER as first spelled, components joined
  // by single backslashes ("Software\Brightloom\Vistrello Maker\Screensaver").
  class Key {
   public:
    const std::string& path() const { return path_; }

   private:
    friend class SettingsStore;
    explicit Key(std::string path) : path_(std::move(path)) {}
    std::string path_;
  };

  // Nothing is read or written here; a missing file is an empty store.
  static SettingsStore Open(std::filesystem::path file, Options options = {});

  // "$XDG_CONFIG_HOME/vistrello/settings.ini" when XDG_CONFIG_HOME is an absolute path, else
  // "$HOME/.config/vistrello/settings.ini" (HOME from the password database when unset); empty
  // when neither is known. `getenv` is injectable for tests.
  static std::filesystem::path DefaultPath(
      const std::function<const char*(const char*)>& getenv = nullptr);

  SettingsStore(SettingsStore&&) = default;
  SettingsStore& operator=(SettingsStore&&) = default;

  const std::filesystem::path& file() const { return file_; }

  // Opens a key below HKEY_CURRENT_USER, creating it as the registry does: the key is kept in
  // this store and appears in the file at the next value write. A trailing backslash is
  // allowed; an empty path, a leading or doubled backslash, control characters or a name
  // longer than kMaxKeyNameBytes give nothing. Names compare ignoring ASCII case.
  std::optional<Key> CreateKey(std::string_view path);
  std::optional<Key> CreateKey(const Key& parent, std::string_view subkey);

  // A value exists only with the asked type; anything else (missing, other type, unreadable
  // file) gives nothing. Value names compare ignoring ASCII case and may hold any bytes.
  std::optional<std::uint32_t> QueryDword(const Key& key, std::string_view name);
  std::optional<std::string> QueryString(const Key& key, std::string_view name);
  std::optional<std::vector<std::uint8_t>> QueryBinary(const Key& key, std::string_view name);

  // Each write replaces the whole file atomically; false (after a report) when the file could
  // not be written, when a corrupt file could not be moved aside, or when the result would
  // exceed kMaxFileBytes.
  bool SetDword(const Key& key, std::string_view name, std::uint32_t value);
  bool SetString(const Key& key, std::string_view name, std::string_view value);
  bool SetBinary(const Key& key, std::string_view name, const std::vector<std::uint8_t>& value);

  // The file form of the store's contents, as the next write would produce it.
  std::string Serialize();

 private:
  using Data = std::variant<std::uint32_t, std::string, std::vector<std::uint8_t>>;
  struct Value {
    std::string name;
    Data data;
  };
  struct KeyData {
    std::string path;
    std::vector<Value> values;
    std::map<std::string, std::size_t> index;  // lower-case name -> position in values
  };
  struct Model {
    std::vector<KeyData> keys;
    std::map<std::string, std::size_t> index;  // lower-case path -> position in keys
    KeyData& Ensure(const std::string& path);
    const Value* Find(const std::string& path, std::string_view name) const;
    void Set(const std::string& path, std::string_view name, Data data);
  };
  // What identifies one version of the file on disk.
  struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  enum class FileState { Missing, Good, Corrupt };
  struct Loaded {
    FileState state = FileState::Missing;
    Identity identity;
    Model model;
  };

  SettingsStore(std::filesystem::path file, Options options);

  void Report(const std::string& line);
  Loaded Load(const std::filesystem::path& file);
  void Refresh();
  const Value* Find(const Key& key, std::string_view name);
  bool Write(const Key& key, std::string_view name, Data data);
  std::string SerializeModel(const Model& model) const;

  std::filesystem::path file_;
  Options options_;
  Loaded current_;
  bool loadedOnce_ = false;
  // Keys opened in this process; they exist in the file from the next write on.
  std::vector<std::string> created_;
  std::vector<Identity> reportedCorrupt_;
};

}  // namespace vistrello
