// dederir/thread_pool.hpp: the one pool of threads of the toolkit.
//
// Every computation that spreads independent items over threads (the starts
// of a fit, the series of fit_many and evaluate_many, the candidates of an
// order selection) runs them through ThreadPool::run, so that all of them
// start, share out, stop and fail in one way:
//
//   - the calling thread is one of the workers: one worker starts no thread;
//   - items are handed out by one atomic counter, each taken exactly once, so
//     a slow item never holds up the others; a task writes only its own slot,
//     so the results do not depend on the number of threads;
//   - every thread is started before any item is taken: when the system
//     refuses one (a pid limit, an address-space cap), the threads already
//     started are released and joined and run() throws ThreadStartError
//     ("could not start 7 threads: Resource temporarily unavailable; ..."),
//     having run no item.  std::thread's constructor throws while earlier
//     threads are still joinable, which would end the process in
//     std::terminate; here no std::thread object is ever left joinable;
//   - the first exception a task throws stops the hand-out (the items under
//     way finish) and is rethrown by run() once every worker has stopped;
//   - a cancellation flag, when given, is polled before each item: once it is
//     set, no further item is taken (a long task polls it too, see stopping()).
//
//   dederir::ThreadPool pool(threads);              // 0: one per processor
//   pool.run(items.size(), [&](std::size_t i) { items[i] = compute(i); });
#ifndef DEDERIR_THREAD_POOL_HPP
#define DEDERIR_THREAD_POOL_HPP

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "dederir.hpp"

namespace dederir {

// The system refused to start a thread the call needed.  It is the call's
// error (exit status 1 of the command-line tool), not the input's.
class ThreadStartError : public Error {
 public:
  ThreadStartError(std::size_t wanted, const std::string& reason)
      : Error("could not start " + std::to_string(wanted) + (wanted == 1 ? " thread: " : " threads: ") + reason +
              "; ask for fewer threads"),
        wanted_(wanted) {}
  std::size_t wanted() const noexcept { return wanted_; }

 private:
  std::size_t wanted_;
};

// available_threads: the number of processors this process may run on (its
// CPU affinity mask where the system has one, else the hardware's count; at
// least 1).
inline int available_threads() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

class ThreadPool {
 public:
  //   threads [in] workers wanted, the calling thread included; <= 0 means
  //                available_threads().  run() never uses more workers than
  //                it has items.
  //   cancel  [in] optional flag, polled before each item; not owned
  explicit ThreadPool(int threads, const std::atomic<bool>* cancel = nullptr)
      : threads_(threads > 0 ? threads : available_threads()), cancel_(cancel) {}
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The workers a run of `count` items uses.
  std::size_t workers(std::size_t count) const noexcept {
    return std::max<std::size_t>(1, std::min<std::size_t>(count, static_cast<std::size_t>(threads_)));
  }

  // stopping: true once a task has thrown or the cancellation flag is set;
  // a task that runs long may poll it and return early.
  bool stopping() const noexcept {
    return stop_.load(std::memory_order_acquire) ||
           (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed));
  }

  // run: task(i) for i = 0..count-1 (each once, unless the run stops early)
  // on workers(count) workers.  Throws ThreadStartError before any item when
  // a thread cannot be started; else rethrows the first exception of a task.
  template <class Task>
  void run(std::size_t count, const Task& task) {
    if (count == 0) return;
    next_.store(0, std::memory_order_relaxed);
    stop_.store(false, std::memory_order_relaxed);
    first_error_ = nullptr;
    const std::size_t workers = this->workers(count);

    auto work = [&]() {
      for (;;) {
        if (stopping()) return;
        const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= count) return;
        try {
          task(i);
        } catch (...) {
          std::lock_guard<std::mutex> lock(mutex_);
          if (!first_error_) first_error_ = std::current_exception();
          stop_.store(true, std::memory_order_release);
          return;
        }
      }
    };
    if (workers == 1) {
      work();
    } else {
      start_and_work(workers - 1, work);
    }
    if (first_error_) std::rethrow_exception(first_error_);
  }

 private:
  // start_and_work: starts `extra` threads that wait at a gate, opens the gate
  // once all are running, works on the calling thread and joins them.  When
  // one cannot be started, the gate opens with the run stopped, so the
  // threads already started return at once, and they are joined before
  // ThreadStartError is thrown.
  template <class Work>
  void start_and_work(std::size_t extra, const Work& work) {
    bool open = false;
    auto gated = [&]() {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        gate_.wait(lock, [&] { return open; });
      }
      work();
    };
    auto open_gate = [&]() {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        open = true;
      }
      gate_.notify_all();
    };
    auto join_all = [](std::vector<std::thread>& started) {
      for (std::thread& th : started) th.join();
    };

    std::vector<std::thread> started;
    try {
      started.reserve(extra);
    } catch (const std::bad_alloc&) {
      throw ThreadStartError(extra, "out of memory");
    }
    std::string refused;
    for (std::size_t t = 0; t < extra && refused.empty(); ++t) {
      try {
        started.emplace_back(gated);
      } catch (const std::system_error& e) {
        refused = e.what();
      } catch (const std::bad_alloc&) {
        refused = "out of memory";
      }
    }
    if (!refused.empty()) {
      stop_.store(true, std::memory_order_release);
      open_gate();
      join_all(started);
      throw ThreadStartError(extra, refused);
    }
    open_gate();
    work();
    join_all(started);
  }

  int threads_;
  const std::atomic<bool>* cancel_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable gate_;
  std::exception_ptr first_error_;
};

// The call was cancelled by the check of run_cancellable (a Ctrl-C).
class Cancelled : public Error {
 public:
  Cancelled() : Error("interrupted") {}
};

// run_cancellable: compute(cancel) on a thread of its own while the calling
// thread waits and calls check() every 0.1 s: an interface's test for a
// user interrupt, which only the interpreter's own thread may make (Python's
// PyErr_CheckSignals, R's R_CheckUserInterrupt).  When check() returns true
// or throws, cancel is set (the fit polls it through fit::Options::cancel
// and stops within one evaluation per thread), the thread is joined, and
// run_cancellable throws Cancelled or check's exception: no thread is left
// behind.  Otherwise it returns compute's result or rethrows its exception.
template <class Compute, class Check>
auto run_cancellable(const Compute& compute, const Check& check)
    -> decltype(compute(std::declval<const std::atomic<bool>*>())) {
  using Out = decltype(compute(std::declval<const std::atomic<bool>*>()));
  std::atomic<bool> cancel{false};
  Out out{};
  std::exception_ptr error;
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::thread worker;
  try {
    worker = std::thread([&] {
      try {
        out = compute(&cancel);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> hold(lock);
      done = true;
      finished.notify_one();
    });
  } catch (const std::system_error& e) {  // no thread was started: nothing to join
    throw ThreadStartError(1, e.what());
  }
  std::unique_lock<std::mutex> hold(lock);
  while (!finished.wait_for(hold, std::chrono::milliseconds(100), [&] { return done; })) {
    hold.unlock();
    bool stop = false;
    try {
      stop = check();
    } catch (...) {
      cancel.store(true);
      worker.join();
      throw;
    }
    if (stop) {
      cancel.store(true);
      worker.join();
      throw Cancelled();
    }
    hold.lock();
  }
  hold.unlock();
  worker.join();
  if (error) std::rethrow_exception(error);
  return out;
}

}  // namespace dederir

#endif  // DEDERIR_THREAD_POOL_HPP
