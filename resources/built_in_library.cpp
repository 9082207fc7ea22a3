/*
 * Holds one process-wide library callback behind a mutex, replaced by installing and consulted by
 * lookups.
 */
#include "resources/built_in_library.h"

#include <mutex>
#include <utility>

namespace vistrello {

namespace {

std::mutex g_mutex;

BuiltInLibrary& Installed() {
  static BuiltInLibrary* library = new BuiltInLibrary();  // never freed
  return *library;
}

}  // namespace

void InstallBuiltInLibrary(BuiltInLibrary library) {
  {
    std::lock_guard lock(g_mutex);
    Installed() = library;
  }
  SetBuiltInLibrary(std::move(library));
}

std::optional<std::span<const std::uint8_t>> FindBuiltInResource(int number, ResourceType type) {
  BuiltInLibrary library;
  {
    std::lock_guard lock(g_mutex);
    // Copied under the lock and called outside it, so a library that calls back here cannot
    // deadlock.
    library = Installed();
  }
  if (!library) return std::nullopt;
  return library(number, type);
}

}  // namespace vistrello
