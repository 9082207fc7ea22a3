/*
 * Turns music embedded in a document into something a file-based player can open. Playback
 * preparation first looks for a regular file at the stored path and otherwise writes the bytes to
 * a new file, whose path then replaces the stored one. Either way the bytes in memory are dropped
 * afterwards. The audio object remembers the file it created and removes it on destruction, so it
 * must outlive playback.
 */
#include "scene/music_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "scene/slide_show.h"

namespace vistrello {
namespace {

// Tries the stored name and this many numbered variants.
constexpr int kMaxNameAttempts = 100;

// Creates `path` as a new file (never an existing file, never through a
// symbolic link) and writes all of `bytes`. False when it could not; a
// created file is removed again.
bool WriteExclusive(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                    bool& nameTaken) {
  nameTaken = false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Only a taken name is worth another attempt; errors such as a missing directory or a full
    // disk would meet the next name too.
    nameTaken = errno == EEXIST;
    return false;
  }
  std::size_t written = 0;
  bool ok = true;
  while (written < bytes.size()) {
    // write may accept fewer bytes than asked, so the loop continues from the count reached so
    // far.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // close can report a write error that surfaced late, so its result also decides success.
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  return ok;
}

}  // namespace

ds_string MusicTempFileName(const ds_string& storedPath) {
  const std::size_t slash = storedPath.find_last_of(u"\\/");
  ds_string name = slash == ds_string::npos ? storedPath : storedPath.substr(slash + 1);
  // An embedded NUL would cut the path short when it is passed to open as a C string.
  std::erase(name, u'\0');
  if (name.empty() || name == u"." || name == u"..") return u"music";
  return name;
}

std::filesystem::path PathFromStored(const ds_string& storedPath) {
  const std::string utf8 = ToUtf8(storedPath);
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::optional<std::filesystem::path> WriteNewTempFile(const std::filesystem::path& directory,
                                                      const ds_string& name,
                                                      std::span<const std::uint8_t> bytes) {
  const std::filesystem::path plain = PathFromStored(MusicTempFileName(name));
  const std::filesystem::path stem = plain.stem();
  const std::filesystem::path extension = plain.extension();
  // Attempt 0 tries the plain name; for "a.mp3" attempt 1 gives "a (1).mp3" and the last, 99, "a
  // (99).mp3".
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::filesystem::path candidate = plain;
    if (attempt > 0) {
      candidate = stem;
      candidate += " (" + std::to_string(attempt) + ")";
      candidate += extension;
    }
    const std::filesystem::path path = directory / candidate;
    bool nameTaken = false;
    if (WriteExclusive(path, bytes, nameTaken)) return path;
    if (!nameTaken) return std::nullopt;
  }
  return std::nullopt;
}

std::filesystem::path UserTempDirectory() {
  std::error_code error;
  std::filesystem::path directory = std::filesystem::temp_directory_path(error);
  if (error) directory = "/tmp";
  return directory;
}

bool DS_AudioFile::PrepareForPlayback(const std::filesystem::path& temporaryDirectory) {
  // Also makes a repeated call harmless, since success leaves the data empty.
  if (content.data.empty()) return true;
  // A file at the stored path is played from there. Only a regular file
  // counts: a directory or device of that name cannot be played.
  std::error_code error;
  if (!content.sourcePath.empty() &&
      std::filesystem::is_regular_file(PathFromStored(content.sourcePath), error)) {
    content.data.clear();
    content.data.shrink_to_fit();
    return true;
  }
  const ds_string& name = content.sourcePath.empty() ? fileName : content.sourcePath;
  const auto written = WriteNewTempFile(temporaryDirectory, name, content.data);
  if (!written) return false;
  // Set only for a file written here, so the destructor leaves a file found at the stored path
  // alone.
  temporaryFile = *written;
  const std::u8string utf8 = written->u8string();
  content.sourcePath = FromUtf8(std::string(utf8.begin(), utf8.end()));
  content.data.clear();
  content.data.shrink_to_fit();
  return true;
}

DS_AudioFile::~DS_AudioFile() {
  if (temporaryFile.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(temporaryFile, ignored);
}

bool DS_AudioFile::PrepareForPlayback() { return PrepareForPlayback(UserTempDirectory()); }

}  // namespace vistrello
