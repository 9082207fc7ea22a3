// Whether a private X server really holds the display it reported.
//
// Xvfb -displayfd picks a free display itself, but two servers started at the same moment can
// both settle on one number: the second fails to listen on part of it ("server already
// running"), reports the number anyway, and its test would talk to the other test's server.
// Linux lists every socket's name and inode in /proc/net/unix, and a process's open sockets in
// /proc/PID/fd.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace vistrello::testing {

// False only when the display's sockets are listed and none of them is the server's; where
// nothing tells (no /proc), true.
inline bool XDisplayIsHeldBy(const std::string& number, pid_t server) {
  // The abstract name is the one Xlib tries first.
  for (const std::string& name : {"@/tmp/.X11-unix/X" + number, "/tmp/.X11-unix/X" + number}) {
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the header
    std::set<std::string> inodes;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, references, protocol, flags, type, state, inode, path;
      if (fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path &&
          path == name)
        inodes.insert(inode);
    }
    if (inodes.empty()) continue;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(server) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (target.rfind("socket:[", 0) == 0 && target.size() > 9 &&
          inodes.count(target.substr(8, target.size() - 9)) != 0)
        return true;
    }
    return false;
  }
  return true;
}

}  // namespace vistrello::testing
