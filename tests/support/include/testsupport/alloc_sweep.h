// Allocation-failure sweeps: an operation runs again and again with every
// allocation after the first 0, 1, 2, ... failing, until a run meets no
// failed allocation. What every run must satisfy is stated here once: no
// exception leaves the operation; a run with a failed allocation reports
// failure (or, where the operation may make up for a lost allocation, a
// result its check accepts); a run without a failed allocation is reached,
// and it succeeds.
//
// It brings the allocator replacement of alloc_failure.h: include it in
// exactly one source file of a test program, instead of alloc_failure.h.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "testsupport/alloc_failure.h"

namespace testsupport {

// What a run with a failed allocation may report.
enum class UnderFailure {
  kFails,       // failure only: a success would hide the lost allocation
  kMayRecover,  // failure, or a success the check accepts (another way round made up for it)
};

// One run of a sweep, as its check sees it.
struct SweepRun {
  long allow;   // allocations that succeeded before the failing ones
  bool ok;      // what the operation returned
  bool failed;  // an allocation failed during the run
};

// Runs a sweep gives up after without meeting a run free of failures.
constexpr long kMaxSweepRuns = 200000;

// op is bool() and runs while allocations fail; check is void(const
// SweepRun&) and runs after each run with allocations working again (it may
// also make the state for the next run). Injector is the failure scope: made
// with the number of allocations that still succeed, failing the later ones
// while it lives, its failed() counting the refused ones.
template <typename Injector = alloc_failure::Scope, typename Op, typename Check>
void SweepAllocationFailures(UnderFailure mode, Op op, Check check) {
  for (long allow = 0; allow < kMaxSweepRuns; ++allow) {
    SweepRun run{allow, false, false};
    bool threw = false;
    {
      Injector scope(allow);
      try {
        run.ok = op();
      } catch (...) {
        threw = true;
      }
      run.failed = scope.failed() != 0;
    }
    SCOPED_TRACE("allocations allowed: " + std::to_string(allow));
    if (threw) {
      ADD_FAILURE() << "an exception left the operation";
      return;
    }
    check(run);
    if (!run.failed) {
      EXPECT_TRUE(run.ok) << "the run without a failed allocation";
      return;
    }
    if (mode == UnderFailure::kFails && run.ok) {
      ADD_FAILURE() << "success reported while an allocation failed";
      return;
    }
  }
  ADD_FAILURE() << "no run without a failed allocation";
}

template <typename Injector = alloc_failure::Scope, typename Op>
void SweepAllocationFailures(UnderFailure mode, Op op) {
  SweepAllocationFailures<Injector>(mode, op, [](const SweepRun&) {});
}

}  // namespace testsupport
