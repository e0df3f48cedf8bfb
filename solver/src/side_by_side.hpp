#pragma once
// Two pieces of work side by side on the worker pool: `beside` on a task,
// `main` on the calling thread; returns once both are done, and what either
// threw then goes on. A thread that waits here takes only the tasks of this
// pair (and of what it starts), so it never picks up unrelated work that
// would hold it.
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "tavo/solver/workers.hpp"

namespace tavo {

template <class Beside, class Main>
void side_by_side(Beside&& beside, Main&& main) {
  within_address_space([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::task_group tasks;
      tasks.run(beside);
      try {
        main();
      } catch (...) {
        tasks.wait();
        throw;
      }
      tasks.wait();
    });
  });
}

}  // namespace tavo
