// A private X server for a test: Xvfb on a display of its own.
//
// Xvfb -displayfd picks a free display itself and writes its number to a pipe. Two servers
// started at the same moment can still settle on one number: the second fails to listen on part
// of it ("server already running"), reports the number anyway, and its test would talk to the
// other test's server. Linux lists every socket's name and inode in /proc/net/unix, and a
// process's open sockets in /proc/PID/fd, which tells whose display it is.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace vistrello::testing {

// The display number a server started with -displayfd writes to the pipe whose reading end is
// `fd` (closed here); empty when it says nothing within `patience`.
inline std::string ReadDisplayNumber(int fd, std::chrono::milliseconds patience) {
  std::string number;
  pollfd wait{fd, POLLIN, 0};
  char c = 0;
  while (poll(&wait, 1, static_cast<int>(patience.count())) == 1 && read(fd, &c, 1) == 1 &&
         c != '\n')
    number += c;
  close(fd);
  return number;
}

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

struct PrivateXServer {
  pid_t pid = -1;      // -1 when none started
  std::string number;  // the display, without the colon
  std::string error;   // why there is none
};

// Starts `Xvfb -displayfd FD arguments...` with this process's environment, and starts it again
// (up to five times) while the display it reports is another server's.
inline PrivateXServer StartPrivateXvfb(const std::vector<std::string>& arguments,
                                       std::chrono::milliseconds patience) {
  PrivateXServer server;
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, "", "no pipe for Xvfb's display number"};
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1])};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int failed = posix_spawnp(&server.pid, "Xvfb", nullptr, nullptr, argv.data(), environ);
    close(fds[1]);
    if (failed != 0) {
      close(fds[0]);
      return {-1, "", "Xvfb is not installed (scripts/setup.sh installs it)"};
    }
    server.number = ReadDisplayNumber(fds[0], patience);
    if (server.number.empty()) {
      server.error = "Xvfb did not say which display it took";
      return server;  // still running: the caller ends it
    }
    if (XDisplayIsHeldBy(server.number, server.pid)) return server;
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
  }
  return {-1, "", "no Xvfb kept a display of its own"};
}

}  // namespace vistrello::testing
