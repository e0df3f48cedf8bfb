#pragma once
// Wall-clock spans of the stages of an analysis (numbering, ordering,
// element matrices, assembly, symbolic analysis, numeric factor, solves,
// result records), for the benchmarks that report where its time goes.
// Nothing is recorded, at the cost of one atomic load a stage, unless a
// benchmark has installed a record.
#include <vector>

namespace tavo {

struct StageSpan {
  const char* stage = "";  // a name with static storage
  double begin = 0, end = 0;  // seconds of the steady clock
};

// Every stage that ends from now on, on any thread, is appended to
// `record` until record_stages(nullptr). One record at a time.
void record_stages(std::vector<StageSpan>* record);

// Seconds of the steady clock, the time base of the spans.
double stage_clock();

// Its lifetime is a span of `stage` in the record, when one is installed.
class StageTimer {
 public:
  explicit StageTimer(const char* stage) noexcept;
  ~StageTimer();
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  const char* stage_;
  double begin_ = 0;
};

}  // namespace tavo
