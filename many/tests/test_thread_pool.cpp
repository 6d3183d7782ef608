// Tests of the pool of threads (dederir/thread_pool.hpp) and of the calls
// that run on it: a thread the system refuses to start is an error of the
// call in words, with no thread left behind, never std::terminate; every
// item is run once; the first exception of a task stops the run and comes
// back to the caller.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <pthread.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dederir.hpp"
#include "dederir/fit.hpp"
#include "dederir/many.hpp"
#include "dederir/thread_pool.hpp"
#include "dederir/toolkit.hpp"
#include "support/sanitizers.hpp"

namespace {

using dederir::Matrix;
using dederir::ThreadPool;

// The threads of this process (the entries of /proc/self/task).
int threads_of_process() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

// The address space this process has mapped, in bytes (VmSize).
long long mapped_bytes() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmSize: %lld kB", &kib) == 1) break;
  std::fclose(f);
  return kib * 1024;
}

Matrix series(int k, int n, std::uint64_t seed) {
  dederir::Model m;
  m.ar = {Matrix(k, k, 0.0)};
  for (int i = 0; i < k; ++i) m.ar[0](i, i) = 0.5;
  m.cov = Matrix(k, k, 0.0);
  for (int i = 0; i < k; ++i) m.cov(i, i) = 1.0;
  return dederir::toolkit::simulate(m, n, seed);
}

// Outcomes of a call in a child process whose address space is capped.
enum Outcome { refused_in_words = 0, returned = 10, other_error = 11, thread_left = 12, setup_failed = 13 };

// in_capped_child: runs call() in a child process whose address space is
// capped at what it has mapped plus 20 MiB, with thread stacks of 8 MiB, so
// that at most two threads can be started; returns the child's Outcome (a
// signal, such as std::terminate's SIGABRT, comes back as 128 + its number).
int in_capped_child(const std::function<void()>& call, std::string& words) {
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return setup_failed;
  const pid_t pid = fork();
  if (pid < 0) return setup_failed;
  if (pid == 0) {
    close(pipe_fd[0]);
    auto finish = [&](int outcome, const std::string& text) {
      if (write(pipe_fd[1], text.data(), text.size()) < 0) outcome = setup_failed;
      _exit(outcome);
    };
#if defined(__GLIBC__)
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    if (pthread_setattr_default_np(&attr) != 0) finish(setup_failed, "stack size");
#endif
    const long long have = mapped_bytes();
    const rlim_t cap = static_cast<rlim_t>(have + (20ll << 20));
    const rlimit lim{cap, cap};
    if (have < 0 || setrlimit(RLIMIT_AS, &lim) != 0) finish(setup_failed, "setrlimit");
    try {
      call();
    } catch (const dederir::ThreadStartError& e) {
      const int left = threads_of_process();
      finish(left == 1 ? refused_in_words : thread_left, e.what());
    } catch (const std::exception& e) {
      finish(other_error, e.what());
    }
    finish(returned, "");
  }
  close(pipe_fd[1]);
  char buf[512];
  ssize_t got;
  words.clear();
  while ((got = read(pipe_fd[0], buf, sizeof buf)) > 0) words.append(buf, static_cast<std::size_t>(got));
  close(pipe_fd[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return setup_failed;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Every call that runs threads, asked for more than the capped address space
// can hold: each comes back with ThreadStartError in words, and the process
// has its one thread again.  With one thread the same calls start none and
// succeed under the same cap, so the cap refuses threads and nothing else.
TEST(ThreadPool, AThreadTheSystemRefusesIsAnErrorOfTheCallAndNoThreadIsLeft) {
#if defined(DEDERIR_TEST_SANITIZED) || !defined(__GLIBC__)
  GTEST_SKIP() << "a sanitizer's runtime maps more than an address-space cap allows";
#else
  const Matrix one = series(1, 80, 7);
  const std::vector<Matrix> panel(16, one);
  struct Case {
    const char* name;
    std::function<void(int threads)> call;
    const char* words;  // the start of ThreadStartError's text
  };
  const Case cases[] = {
      {"pool", [](int threads) {
         ThreadPool pool(threads);
         std::vector<int> slot(64, 0);
         pool.run(slot.size(), [&](std::size_t i) { slot[i] = 1; });
       },
       "could not start 63 threads: "},
      {"fit_varma starts",
       [&](int threads) {
         dederir::fit::Options opt;
         opt.threads = threads;
         dederir::fit::fit_varma(one.data(), 1, one.cols(), 2, 2, opt);
       },
       "could not start 3 threads: "},
      {"fit_many",
       [&](int threads) {
         dederir::many::RunOptions run;
         run.threads = threads;
         dederir::many::fit_many(panel, 1, 0, {}, run);
       },
       "could not start 15 threads: "},
      {"select_orders",
       [&](int threads) {
         dederir::fit::Options opt;
         opt.threads = 1;
         dederir::toolkit::select_orders(one, 2, 2, opt, threads);
       },
       "could not start 7 threads: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string words;
    EXPECT_EQ(in_capped_child([&] { c.call(64); }, words), refused_in_words) << words;
    EXPECT_EQ(words.rfind(c.words, 0), 0u) << words;
    EXPECT_NE(words.find("; ask for fewer threads"), std::string::npos) << words;
    EXPECT_EQ(in_capped_child([&] { c.call(1); }, words), returned) << words;
  }
#endif
}

// Every item is run exactly once whatever the number of workers, and the
// workers never exceed the items.
TEST(ThreadPool, RunsEachItemOnce) {
  for (int threads : {1, 2, 5, 64}) {
    for (std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(3), std::size_t(200)}) {
      std::vector<std::atomic<int>> runs(count);
      ThreadPool pool(threads);
      pool.run(count, [&](std::size_t i) { runs[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << threads << " threads, item " << i;
      EXPECT_LE(pool.workers(count), std::max<std::size_t>(count, 1));
    }
  }
}

// A task's exception stops the hand-out and is rethrown by run(); a set
// cancellation flag stops it too, without an error.  With one worker the
// stop is exact; with four, items take 1 ms, so that the others cannot run
// through the 2000 items while the thrower is descheduled.
TEST(ThreadPool, AThrowingTaskOrTheCancelFlagStopsTheRun) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::atomic<int> ran{0};
    ThreadPool pool(threads);
    try {
      pool.run(2000, [&](std::size_t i) {
        ran.fetch_add(1);
        if (i == 2) throw std::runtime_error("item 3 failed");
        if (threads > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
      ADD_FAILURE() << "run returned";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "item 3 failed");
    }
    if (threads == 1) {
      EXPECT_EQ(ran.load(), 3);
    }
    EXPECT_LT(ran.load(), 2000);

    std::atomic<bool> cancel{false};
    std::atomic<int> after{0};
    ThreadPool cancelled(threads, &cancel);
    cancelled.run(1000, [&](std::size_t) {
      cancel.store(true);
      after.fetch_add(1);
    });
    EXPECT_LE(after.load(), threads);  // each worker finishes at most the item it had taken
    EXPECT_TRUE(cancelled.stopping());
  }
}

}  // namespace
