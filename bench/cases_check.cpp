// The deep check's cost: the library's checking helper run on the raw
// contender's store (the same file the SDK's rows use, in the page cache),
// and the helper started on a folder with no store, which costs the spawn,
// the program's start and one failed open. Per MiB in the counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_world.h"

extern char** environ;

namespace bench {
namespace {

// One run of the helper on folder; false when it gave no verdict line.
bool runHelper(const std::string& folder, std::string* verdict) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  ::posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string program = ZEBBENCH_CHECK_HELPER, fd = "--verdict-fd", three = "3", target = folder;
  char* argv[] = {program.data(), fd.data(), three.data(), target.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  verdict->clear();
  char buffer[256];
  for (ssize_t n; rc == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    verdict->append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  return rc == 0 && !verdict->empty();
}

void checkStore(benchmark::State& state) {
  const std::string folder = world().rawFolder;
  struct stat st {};
  ::stat((folder + "/mdbx.dat").c_str(), &st);
  std::string verdict;
  for (auto _ : state) {
    if (!runHelper(folder, &verdict) || verdict.rfind("whole", 0) != 0) {
      state.SkipWithError(("the helper gave no whole verdict: " + verdict).c_str());
      return;
    }
  }
  const double mib = static_cast<double>(st.st_size) / 1048576.0;
  state.counters["MiB"] = mib;
  state.counters["s_per_MiB"] =
      benchmark::Counter(mib, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void spawnOnly(benchmark::State& state) {
  const std::string folder = world().rawFolder + "/no-store-here";
  std::string verdict;
  for (auto _ : state) {
    if (!runHelper(folder, &verdict)) {
      state.SkipWithError("the helper did not start");
      return;
    }
  }
}

}  // namespace

void registerCheckCases() {
  addCase("deep_check/helper", checkStore);
  addCase("deep_check_spawn/helper", spawnOnly);
}

}  // namespace bench
