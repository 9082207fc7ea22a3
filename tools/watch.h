// Watching a scene file and the files it names for changes (inotify), for
// `vistrello-tool play --watch`.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vistrello::tool {

class FileWatcher {
 public:
  FileWatcher();
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // False (with the reason) when inotify is not available.
  bool ok() const { return fd_ >= 0; }
  const std::string& problem() const { return problem_; }

  // Watches exactly these files (their folders are watched, so a file an
  // editor replaces by renaming counts as changed).
  void SetFiles(const std::vector<std::filesystem::path>& files);

  // True once a watched file has changed and no further change came for a
  // short while (editors write in several steps). Never blocks.
  bool Settled();

 private:
  int fd_ = -1;
  std::string problem_;
  std::map<int, std::filesystem::path> folders_;  // watch descriptor -> folder
  std::set<std::filesystem::path> files_;
  bool pending_ = false;
  std::chrono::steady_clock::time_point lastChange_;
};

// The files a scene JSON file names ("file" of packed resources), with the
// JSON file itself; just the file for a document or a .scr.
std::vector<std::filesystem::path> FilesOfScene(const std::filesystem::path& scene);

}  // namespace vistrello::tool
