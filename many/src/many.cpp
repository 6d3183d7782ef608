// many.cpp: fit_many and evaluate_many over a fixed set of threads.
#include "dederir/many.hpp"

#include "dederir/thread_pool.hpp"
#include "dederir/validate.hpp"

#include <stdexcept>

namespace dederir {
namespace many {

namespace {

// run_items: work(i) for i = 0..count-1 on min(threads, count) workers of
// the pool (dederir/thread_pool.hpp), and done(i) by the same worker as soon
// as item i is finished.
//   count   [in] number of items
//   threads [in] requested threads; 0 means available_threads()
//   work    [in] computes item i into its own slot; must not throw
//   done    [in] reports item i; calls from different workers may overlap;
//                may throw, which stops the hand-out of items
//
// Which worker computes an item changes only the order of the done() calls,
// never an item's result, because work(i) depends on i alone.  done() runs
// outside any lock of ours, so a caller that formats a report there does it
// in parallel and locks only what it shares.  The first exception of done()
// is rethrown once every worker has stopped; a worker that sees it makes no
// further call (an item finished after it is not reported).
template <class Work, class Done>
void run_items(std::size_t count, int threads, const Work& work, const Done& done,
               const std::atomic<bool>* cancel = nullptr) {
  require_count(threads, "threads", limits::threads);
  ThreadPool pool(threads, cancel);
  pool.run(count, [&](std::size_t i) {
    work(i);
    if (!pool.stopping()) done(i);
  });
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
      fit::validate_fit(w, p, q, one);  // the words every interface uses for a series it refuses
      items[i].result = fit::fit_varma(w.data(), w.rows(), w.cols(), p, q, one);
    });
  };
  auto done = [&](std::size_t i) {
    if (run.on_fit_done) run.on_fit_done(i, items[i]);
  };
  run_items(series.size(), run.threads, work, done, options.cancel);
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
    into_error(items[i].error, [&] {
      items[i].result = try_evaluate(model, data[i], which);
      require_finite_result(items[i].result);
    });
  };
  auto done = [&](std::size_t i) {
    if (run.on_eval_done) run.on_eval_done(i, items[i]);
  };
  run_items(data.size(), run.threads, work, done);
  return items;
}

}  // namespace many
}  // namespace dederir
