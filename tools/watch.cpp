#include "tools/watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "resources/resource_library.h"
#include "tools/document_argument.h"
#include "tools/scene_build.h"

namespace vistrello::tool {
namespace {

namespace fs = std::filesystem;

constexpr auto kSettleTime = std::chrono::milliseconds(60);

// Normalising is purely lexical: "a/../b" and "b" become one path, but symbolic links are not
// resolved.
fs::path Absolute(const fs::path& path) {
  std::error_code ignored;
  fs::path absolute = fs::absolute(path, ignored);
  return absolute.lexically_normal();
}

void CollectFiles(const nlohmann::ordered_json& node, const fs::path& base,
                  std::vector<fs::path>& out) {
  if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      if (key == "file" && value.is_string()) {
        fs::path file(value.get<std::string>());
        out.push_back(Absolute(file.is_relative() ? base / file : file));
      } else {
        CollectFiles(value, base, out);
      }
    }
  } else if (node.is_array()) {
    for (const auto& value : node) CollectFiles(value, base, out);
  }
}

}  // namespace

FileWatcher::FileWatcher() {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) problem_ = std::strerror(errno);
}

FileWatcher::~FileWatcher() {
  if (fd_ >= 0) ::close(fd_);
}

void FileWatcher::SetFiles(const std::vector<fs::path>& files) {
  if (fd_ < 0) return;
  files_.clear();
  std::set<fs::path> folders;
  for (const fs::path& file : files) {
    files_.insert(Absolute(file));
    folders.insert(Absolute(file).parent_path());
  }
  // Folders still needed keep their watch and are struck from the new set, so only unwatched
  // folders remain for the loop below. Going from {A, B} to {B, C} removes A, leaves B alone and
  // adds C.
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (folders.count(it->second) == 0) {
      inotify_rm_watch(fd_, it->first);
      it = folders_.erase(it);
    } else {
      folders.erase(it->second);
      ++it;
    }
  }
  for (const fs::path& folder : folders) {
    const int wd = inotify_add_watch(fd_, folder.c_str(),
                                     IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE);
    if (wd >= 0) folders_[wd] = folder;
  }
}

bool FileWatcher::Settled() {
  if (fd_ < 0) return false;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    // The descriptor is non-blocking, so an empty queue makes read fail and ends the loop.
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records vary in length, as the name follows the header. The step is taken before any
      // continue, or a skipped event would loop forever.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const auto folder = folders_.find(event->wd);
      if (folder == folders_.end() || event->len == 0) continue;
      if (files_.count(folder->second / event->name) != 0) {
        pending_ = true;
        lastChange_ = std::chrono::steady_clock::now();
      }
    }
  }
  // Each matching event restarts the wait: with changes read at 0 and 40 ms, the first call at or
  // after 100 ms returns true, once.
  if (pending_ && std::chrono::steady_clock::now() - lastChange_ >= kSettleTime) {
    pending_ = false;
    return true;
  }
  return false;
}

std::vector<fs::path> FilesOfScene(const fs::path& scene) {
  std::vector<fs::path> files{Absolute(scene)};
  if (!IsSceneJsonPath(scene.string())) return files;
  std::string problem;
  const auto bytes = ReadFileBounded(scene, kMaxSceneJsonBytes, problem);
  if (!bytes) return files;
  try {
    CollectFiles(ParseSceneJson(*bytes, scene.string()), Absolute(scene).parent_path(), files);
  } catch (const SceneBuildError&) {
    // Until it is valid again only the scene file itself is watched; the
    // build reports what is wrong with it.
  }
  return files;
}

}  // namespace vistrello::tool
