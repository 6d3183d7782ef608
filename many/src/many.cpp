// many.cpp: fit_many and evaluate_many over a fixed set of threads.
#include "dederir/many.hpp"

#include "dederir/validate.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace dederir {
namespace many {

namespace {

// run_items: work(i) for i = 0..count-1 on min(threads, count) threads, and
// done(i) by the same thread as soon as item i is finished.
//   count   [in] number of items
//   threads [in] requested threads; 0 means available_threads()
//   work    [in] computes item i into its own slot; must not throw
//   done    [in] reports item i; calls from different workers may overlap;
//                may throw, which stops the hand-out of items
//
// The items are handed out by one atomic counter: a worker takes the next
// index not yet taken, so a slow item never holds up the others and no item
// is computed twice.  Which worker computes an item changes only the order of
// the done() calls, never an item's result, because work(i) depends on i
// alone.  done() runs outside any lock of ours, so a caller that formats a
// report there does it in parallel and locks only what it shares.  The
// first exception of done() is kept and rethrown once every worker has
// stopped; a worker that sees it makes no further call.
template <class Work, class Done>
void run_items(std::size_t count, int threads, const Work& work, const Done& done) {
  if (count == 0) return;
  const std::size_t workers =
      std::min<std::size_t>(count, static_cast<std::size_t>(threads > 0 ? threads : available_threads()));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex error_lock;
  std::exception_ptr first_error;

  // Each worker: take the next index, compute it, report it, until none is left.
  auto worker = [&]() {
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      work(i);
      if (stop.load(std::memory_order_acquire)) return;
      try {
        done(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_lock);
        if (!first_error) first_error = std::current_exception();
        stop.store(true, std::memory_order_release);
        return;
      }
    }
  };

  // The calling thread is one of the workers: one thread means no thread is started.
  std::vector<std::thread> pool;
  pool.reserve(workers - 1);
  for (std::size_t t = 1; t < workers; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& th : pool) th.join();
  if (first_error) std::rethrow_exception(first_error);
}

// into_error: f(), with the text of any exception it throws kept in error, so
// that an item's failure stays the item's.
template <class F>
void into_error(std::string& error, const F& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
}

}  // namespace

int available_threads() {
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

std::vector<FitItem> fit_many(const std::vector<Matrix>& series, int p, int q,
                              const fit::Options& options, const RunOptions& run) {
  // The items' fits report no progress of their own: the panel's progress is
  // on_fit_done, and a callback shared by concurrent fits would race.
  fit::Options one = options;
  one.progress = nullptr;
  one.threads = 1;  // the panel's threads are the parallelism; a fit's own would oversubscribe
  std::vector<FitItem> items(series.size());
  auto work = [&](std::size_t i) {
    const Matrix& w = series[i];
    into_error(items[i].error, [&] {
      validate_fit(w, p, q, one.mean);  // the words every interface uses for a series it refuses
      items[i].result = fit::fit_varma(w.data(), w.rows(), w.cols(), p, q, one);
    });
  };
  auto done = [&](std::size_t i) {
    if (run.on_fit_done) run.on_fit_done(i, items[i]);
  };
  run_items(series.size(), run.threads, work, done);
  return items;
}

std::vector<EvalItem> evaluate_many(const std::vector<Model>& models, const std::vector<Matrix>& data,
                                    Residuals which, const RunOptions& run) {
  if (models.size() != 1 && models.size() != data.size())
    throw std::invalid_argument("evaluate_many: " + std::to_string(models.size()) + " models for " +
                                std::to_string(data.size()) + " series (give one model, or one per series)");
  std::vector<EvalItem> items(data.size());
  auto work = [&](std::size_t i) {
    const Model& model = models.size() == 1 ? models[0] : models[i];
    into_error(items[i].error, [&] { items[i].result = try_evaluate(model, data[i], which); });
  };
  auto done = [&](std::size_t i) {
    if (run.on_eval_done) run.on_eval_done(i, items[i]);
  };
  run_items(data.size(), run.threads, work, done);
  return items;
}

}  // namespace many
}  // namespace dederir
