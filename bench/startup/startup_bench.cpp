// Time from process start to the first frame of the built-in scene: a fresh
// vistrello-tool process renders headless (the splash frame, the loading frame
// with the document read and every picture built, then the first scene
// frame), writes that frame as a PNG and exits. Process creation, dynamic
// linking, EGL start-up, the PNG encoding and the exit are all inside the
// measured time, so it bounds the player's start to its first presented frame
// from above. At 320 x 200 the PNG costs next to nothing; at 1920 x 1080 its
// encoding alone takes about a third of a second.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

bool RunOnce(const std::string& size, const std::string& outDir) {
  std::vector<std::string> args = {
      VISTRELLO_TOOL_PATH, "render", "--frames", "1", "--size", size, "--out", outDir};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", 0, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_StartToFirstSceneFrame(benchmark::State& state) {
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("vistrello-startup-" + std::to_string(getpid()));
  for (auto _ : state) {
    const std::string size = std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
    if (!RunOnce(size, out.string())) {
      state.SkipWithError("vistrello-tool render failed");
      break;
    }
  }
  std::filesystem::remove_all(out);
}
BENCHMARK(BM_StartToFirstSceneFrame)
    ->Args({320, 200})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace
