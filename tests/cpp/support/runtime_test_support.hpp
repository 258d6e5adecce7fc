#pragma once
// What the runtime tests observe from outside: the process's threads and their kernel names,
// a thread's own stack size, and checks that must run in a forked child.

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zelkor::rt::testing {

inline std::vector<std::string> task_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}


inline std::size_t tasks_named(const std::string& name) {
  std::size_t count = 0;
  for (const auto& task : task_names()) count += task == name;
  return count;
}

inline std::size_t current_stack_size() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

inline std::string current_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Polls `done` until it holds or `limit` passes; thread start-up and exit are not observable
// otherwise. The result is the test's finding: a caller that drops it checks nothing.
[[nodiscard]] inline bool eventually(const std::function<bool()>& done,
                                     std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs `check` in a forked child and returns its exit status: 0 when it passed, a code of
// the check's own otherwise, 98 for an exception, -signal when it died (SIGALRM: it hung).
inline int run_in_child(const std::function<int()>& check, unsigned timeout_seconds = 10) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1000;
  if (pid == 0) {
    alarm(timeout_seconds);
    int code = 98;
    try {
      code = check();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "child: uncaught exception: %s\n", error.what());
    }
    std::fflush(nullptr);
    _exit(code);  // never back into the parent's test framework
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1001;
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace zelkor::rt::testing
