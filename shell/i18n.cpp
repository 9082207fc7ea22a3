/*
 * Binds the program's message catalogues to a folder found from the executable's own path.
 * StartTranslations does this once, and the _() lookups depend on it for both the folder and the
 * locale.
 */
#include "shell/i18n.h"

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <mutex>

#ifndef VISTRELLO_LOCALE_DIR
#define VISTRELLO_LOCALE_DIR "/usr/local/share/locale"
#endif
#ifndef VISTRELLO_BUILD_DIR
#define VISTRELLO_BUILD_DIR ""
#endif

namespace vistrello {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long path without an error, so a full buffer counts as failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  return path;
}

}  // namespace

std::string LocaleDirectory() {
  const std::string exe = ExecutablePath();
  const std::string buildDir = VISTRELLO_BUILD_DIR;
  // The added "/" keeps a sibling such as "/src/build2" from matching "/src/build".
  if (!buildDir.empty() && exe.rfind(buildDir + "/", 0) == 0 && IsDirectory(buildDir + "/locale"))
    return buildDir + "/locale";
  const std::size_t slash = exe.rfind('/');
  if (slash != std::string::npos) {
    const std::string binDir = exe.substr(0, slash);
    const std::size_t up = binDir.rfind('/');
    // "/opt/v/bin/player" leads to "/opt/v/share/locale".
    if (up != std::string::npos && binDir.substr(up + 1) == "bin") {
      const std::string beside = binDir.substr(0, up) + "/share/locale";
      if (IsDirectory(beside)) return beside;
    }
  }
  return VISTRELLO_LOCALE_DIR;
}

void StartTranslations() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::setlocale(LC_ALL, "");
    const std::string dir = LocaleDirectory();
    bindtextdomain(kTextDomain, dir.c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    textdomain(kTextDomain);
  });
}

}  // namespace vistrello
