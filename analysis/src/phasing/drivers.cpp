// The drivers: one timeline, a chain of stage timelines run as one event
// stream, and a variant tree (a shared prefix, then independent branches on
// the worker pool).
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "internal.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo::phasing {

namespace ae = analysis_error;

// Each driver builds a PhasageRun with new_run, feeds it events through apply_events and hands it
// to finish, which turns the run into a PhasageOutcome. Events act in order on the run's state, so
// what a later one does depends on those before it. The first error ends a run and is returned in
// place of an outcome. Variants apply their common events once, then copy the resulting state into
// one run per branch.
Result<PhasageOutcome, AnalysisError> run_phasage(const Model& model, const TimeDependentConcrete& law, double t0,
                                                  const CreepKernel& kernel, const std::vector<PhaseEvent>& events) {
  TAVO_TRY(PhasageRun run, new_run(model, law, t0, kernel));
  if (auto r = apply_events(run, events); !r) return fail(std::move(r).error());
  return finish(std::move(run));
}

Result<PhasageOutcome, AnalysisError> run_phasage_chain(const Model& model, const TimeDependentConcrete& law,
                                                        double t0,
                                                        const std::vector<const std::vector<PhaseEvent>*>& stages) {
  if (stages.empty()) return fail(AnalysisError(ae::PhasingChainFailure{kEmptyChain}));
  TAVO_TRY(PhasageRun run, new_run(model, law, t0, hereditary::OneShotKernel{}));
  // The same run passes through the stages, so the second starts from the state the first left,
  // and finish is called once, after the last. The pointers must not be null.
  for (const auto* stage : stages)
    if (auto r = apply_events(run, *stage); !r) return fail(std::move(r).error());
  return finish(std::move(run));
}

Result<std::vector<PhasageOutcome>, AnalysisError> run_phasage_variants(
    const Model& model, const TimeDependentConcrete& law, double t0, const std::vector<PhaseEvent>& prefix,
    const std::vector<const std::vector<PhaseEvent>*>& branches) {
  TAVO_TRY(PhasageRun base, new_run(model, law, t0, hereditary::OneShotKernel{}));
  if (auto r = apply_events(base, prefix); !r) return fail(std::move(r).error());
  // Checked after the prefix has run, so an error in the prefix is reported ahead of an empty
  // branch list.
  if (branches.empty()) return fail(AnalysisError(ae::NoVariantBranches{}));

  std::vector<std::optional<Result<PhasageOutcome, AnalysisError>>> slots(branches.size());
  within_address_space([&] {
    // Tasks only read base and write just their own slots[b], so they need no lock; base must stay
    // unchanged until the loop ends.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, branches.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t b = range.begin(); b != range.end(); ++b) {
                          // A fork: a fresh fixed group (and an empty system
                          // cache), the prefix's evolving state copied.
                          auto st = new_state(model, law, base.state.t0_start, base.state.kernel);
                          if (!st) {
                            slots[b].emplace(fail(std::move(st).error()));
                            continue;
                          }
                          PhasageRun fork;
                          fork.state = std::move(st).value();
                          fork.state.ev = base.state.ev;
                          fork.snapshots = base.snapshots;
                          fork.resumed_from = base.resumed_from;
                          if (auto r = apply_events(fork, *branches[b]); !r)
                            slots[b].emplace(fail(std::move(r).error()));
                          else
                            slots[b].emplace(finish(std::move(fork)));
                        }
                      });
  });
  std::vector<PhasageOutcome> out;
  out.reserve(branches.size());
  // Read in branch order, whatever order the tasks finished in: if branches 1 and 3 of four fail,
  // the error returned is that of branch 1, and the outcomes of 0 and 2 are dropped.
  for (auto& s : slots) {
    if (!s->ok()) return fail(std::move(*s).error());
    out.push_back(std::move(*s).value());
  }
  return out;
}

}  // namespace tavo::phasing
