// One driver for every fault sweep of the tests. A body is run again and
// again with the Nth heap allocation, or the Nth call of one file operation,
// failing, for N = 1, 2, 3 ... until a run completes without reaching the
// failure; heap allocations once failing only once and once failing from
// then on. After each run a check examines what the body left behind, and
// the driver sees to what every sweep asks: a trace line naming N and the
// mode, no block of the package's heap and no fetched value still held once
// the run's state is gone, and no exception out of the body.
//
// Each run has a fresh state: a Harness unless the sweep names another type,
// built from the arguments given last (after the mode of an allocation sweep,
// after the check of a file-operation sweep). A body that takes the state alone runs with the fault armed from
// its start to its end; one that takes the FaultRun as well arms it itself,
// around the part under test (Arm and Disarm, or Faulted), so that it can set
// up with the package's own calls first.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "platform/memory.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/file_faults.h"

namespace voq::testing {

// How the heap allocations of a sweep fail.
enum class Failing { kOnce = 1, kFromThenOn = 2, kOnceAndFromThenOn = 3 };

// One run of a sweep: the fault it arms and what the body met of it.
class FaultRun {
 public:
  long nth() const { return nth_; }
  bool from_then_on() const { return from_then_on_; }

  void Arm();
  void Disarm();
  // fn() with the fault armed around it; its result.
  template <typename Fn>
  decltype(auto) Faulted(Fn&& fn) {
    Arm();
    struct Disarming {
      FaultRun& run;
      ~Disarming() { run.Disarm(); }
    } disarming{*this};
    return fn();
  }

  // What the last Disarm() found.
  bool hit() const { return hit_; }              // the failing call was reached
  long attempted() const { return attempted_; }  // calls of the faulted kind while armed
  long held() const { return held_; }            // heap blocks taken since the run began, not given back

  // "allocation 3 fails", "every allocation from 3 fails", "open fails at call 3".
  std::string Describe() const;

  // For the drivers below.
  FaultRun(long nth, bool from_then_on, const Op* op, FileFaults* files)
      : nth_(nth), from_then_on_(from_then_on), op_(op), files_(files), start_(allocation_faults().outstanding) {}
  bool armed() const { return armed_; }
  bool ever_armed() const { return ever_armed_; }

 private:
  long nth_;
  bool from_then_on_;
  const Op* op_;        // the failing file operation, or null for the heap
  FileFaults* files_;   // the file table, for an operation's sweep
  long start_;
  bool armed_ = false;
  bool ever_armed_ = false;
  bool hit_ = false;
  long attempted_ = 0;
  long held_ = 0;
};

inline void FaultRun::Arm() {
  armed_ = ever_armed_ = true;
  if (op_ != nullptr) {
    files_->Arm(*op_, static_cast<int>(nth_));
  } else {
    allocation_faults().Arm(nth_, from_then_on_);
  }
}

inline void FaultRun::Disarm() {
  armed_ = false;
  if (op_ != nullptr) {
    attempted_ = files_->calls(*op_);
    hit_ = files_->fired();
    files_->Disarm();
  } else {
    attempted_ = allocation_faults().count;
    hit_ = attempted_ >= nth_;
    allocation_faults().Disarm();
  }
  held_ = allocation_faults().outstanding - start_;
}

inline std::string FaultRun::Describe() const {
  std::string n = std::to_string(nth_);
  if (op_ != nullptr) return std::string(OpName(*op_)) + " fails at call " + n;
  return from_then_on_ ? "every allocation from " + n + " fails" : "allocation " + n + " fails";
}

// A sweep that has not completed by then never will.
inline constexpr long kMostRuns = 10000;

namespace detail {

// One run: a fresh state, the body, the check, and what every run must leave.
template <typename State, typename Body, typename Check, typename... Args>
void RunOnce(FaultRun& run, Body& body, Check& check, Args&... args) {
  SCOPED_TRACE(run.Describe());
  long heap = allocation_faults().outstanding;
  long fetched = FakePool::outstanding_in_all_pools;
  {
    State state{args...};
#if defined(__cpp_exceptions)
    try {
#endif
      if constexpr (std::is_invocable_v<Body&, State&, FaultRun&>) {
        body(state, run);
      } else {
        run.Arm();
        body(state);
      }
#if defined(__cpp_exceptions)
    } catch (...) {
      ADD_FAILURE() << "an exception left the package";
    }
#endif
    if (run.armed()) run.Disarm();
    EXPECT_TRUE(run.ever_armed()) << "the body never armed the fault";
    check(state, static_cast<const FaultRun&>(run));
  }
  EXPECT_EQ(allocation_faults().outstanding, heap) << "every block of the run is released";
  EXPECT_EQ(FakePool::outstanding_in_all_pools, fetched) << "every fetched value is released";
}

}  // namespace detail

// The body with the Nth heap allocation failing, in each mode `failing`
// names, for N = 1, 2, 3 ... until a run no longer reaches the failure.
template <typename State = Harness, typename Body, typename Check, typename... Args>
void SweepAllocations(Body body, Check check, Failing failing = Failing::kOnceAndFromThenOn, Args&&... args) {
  for (bool from_then_on : {false, true}) {
    if ((static_cast<int>(failing) & (from_then_on ? 2 : 1)) == 0) continue;
    for (long nth = 1;; ++nth) {
      if (nth > kMostRuns) {
        ADD_FAILURE() << "the body never completes with allocations failing"
                      << (from_then_on ? " from N on" : " once");
        break;
      }
      FaultRun run(nth, from_then_on, nullptr, nullptr);
      detail::RunOnce<State>(run, body, check, args...);
      if (!run.hit()) break;
    }
  }
}

// The body with the Nth call of `op` failing, for N = 1, 2, 3 ... until a
// run no longer reaches the failure.
template <typename State = Harness, typename Body, typename Check, typename... Args>
void SweepFileOps(Op op, Body body, Check check, Args&&... args) {
  for (long nth = 1;; ++nth) {
    if (nth > kMostRuns) {
      ADD_FAILURE() << "the body never completes with " << OpName(op) << " failing";
      break;
    }
    FileFaults files;
    FaultRun run(nth, false, &op, &files);
    detail::RunOnce<State>(run, body, check, args...);
    if (!run.hit()) break;
  }
}

}  // namespace voq::testing
