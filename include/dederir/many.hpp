// dederir/many.hpp: fits and evaluations of many independent series at once,
// spread over the cores of one machine.
//
// A panel of series (one VARMA per region, per portfolio, per sensor) is a
// set of independent problems: no item needs another's result, so the work is
// split by item over a fixed set of threads, each taking the next item not yet
// taken.  Every item is computed exactly as a lone call would compute it
// (fit_varma or try_evaluate with the same arguments) and stored in its own
// slot, so the results do not depend on the number of threads nor on which
// thread took which item: they are bit for bit those of a loop over the
// items.
//
// Each item's failure is its own: a series that cannot be fitted (bad shape,
// non-finite data, too few observations, no feasible point) gets its status
// or error text, and the other items are unaffected.
//
//   std::vector<dederir::Matrix> panel = ...;      // each k x n, column t = w_t
//   dederir::many::RunOptions run;
//   run.threads = 8;
//   run.on_fit_done = [](std::size_t i, const dederir::many::FitItem& item) { ... };
//   std::vector<dederir::many::FitItem> fits = dederir::many::fit_many(panel, 1, 1, {}, run);
#ifndef DEDERIR_MANY_HPP
#define DEDERIR_MANY_HPP

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "dederir.hpp"
#include "dederir/fit.hpp"
#include "dederir/thread_pool.hpp"

namespace dederir {
namespace many {

// One fit of the panel.
struct FitItem {
  fit::Result result;  // the fit's result (its status tells how it went) when error is empty
  std::string error;   // why the fit could not be run at all (validate_fit's words:
                       // non-finite data, too few observations, ...); empty when it ran
  bool ran() const noexcept { return error.empty(); }
  // A failure: the fit could not be run, or it found no feasible point.
  bool failed() const noexcept { return !ran() || result.status == fit::Status::failed; }
};

// One evaluation of the panel.
struct EvalItem {
  Result result;      // the library's outputs; result.fault != 0 on a fault
  std::string error;  // a shape error found before the library was called; empty otherwise
  bool failed() const noexcept { return !error.empty() || result.fault != 0; }
};

struct RunOptions {
  // Worker threads; 0 (the default) means one per processor this process may
  // run on.  Never more threads than items.
  int threads = 0;
  // Called once per item as soon as it is done, with the item's index and
  // result, by the worker that finished it, in the order the items finish.
  // Calls from different workers may run at the same time (so that a report
  // is formatted in parallel): the callback locks what it shares, such as a
  // file or a counter.  If it throws, no further item is started and no
  // further call is made once the exception is seen; the items under way are
  // finished, and fit_many or evaluate_many rethrows the first exception.
  std::function<void(std::size_t index, const FitItem& item)> on_fit_done;
  std::function<void(std::size_t index, const EvalItem& item)> on_eval_done;
};

// fit_many: fit_varma(series[i], p, q, options) for every i, spread over
// run.threads threads.  Each fit runs its own search single-threaded, so that
// the panel's threads are the only ones and the cores are not oversubscribed.
// Returns one item per series, in the order of series.
std::vector<FitItem> fit_many(const std::vector<Matrix>& series, int p, int q,
                              const fit::Options& options = {}, const RunOptions& run = {});

// evaluate_many: try_evaluate(models[i], data[i], which) for every i (models
// may also hold one model, used for every series), spread over run.threads
// threads.  Throws std::invalid_argument when models has neither one entry
// nor one per series; every other problem is the item's.
std::vector<EvalItem> evaluate_many(const std::vector<Model>& models, const std::vector<Matrix>& data,
                                    Residuals which = Residuals::conditional,
                                    const RunOptions& run = {});

// available_threads: the number of processors this process may run on
// (dederir/thread_pool.hpp).
using dederir::available_threads;

}  // namespace many
}  // namespace dederir

#endif  // DEDERIR_MANY_HPP
