// The runner of one background task (AsyncTask), which brings its progress
// and its result back to the main thread, and the sum of two runners'
// progress for one progress bar (ProgressSum).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "macos/NSObject.h"
#include "plugin/tasks/blocking_task.h"

// Observable keys "progress" (unsigned 64-bit) and "progress_max" (an
// unsigned 64-bit number, nil until the first report). Main thread only.
class AsyncTask : public NSObject {
 public:
  typedef std::function<void(bool)> FinishBlock;

  // Runs task on the LOW-priority global queue and returns the runner at
  // once (null when it cannot be made: nothing runs, no finish call). Each
  // progress report of the task reaches setProgress on the main queue; after
  // the last of them the finish block gets start's result on the main queue.
  // An exception that leaves start counts as a failure.
  static std::shared_ptr<AsyncTask> spawnTask(std::shared_ptr<BlockingTask> task, FinishBlock finish);

  uint64_t progress() const { return m_progress; }
  std::optional<uint64_t> progress_max() const { return m_progressMax; }
  // Announces "progress" and "progress_max" will change, stores both, then
  // announces both did change (same order).
  void setProgress(uint64_t value, uint64_t max);

  macos::Value valueForKey(const std::string& key) override;

 private:
  uint64_t m_progress = 0;
  std::optional<uint64_t> m_progressMax;
};

// progress = progressA + progressB (modulo 2^64); progress_max = the sum of
// both maxima once both are set, nil while either is nil. Bound to two
// objects' "progress" and "progress_max" at construction. Main thread only.
class ProgressSum : public NSObject {
 public:
  static std::shared_ptr<ProgressSum> progressSumWithProgressA(NSObject* a, NSObject* b);
  ProgressSum() = default;
  ~ProgressSum() override;
  // Binds progressA/progress_maxA to a's keys and progressB/progress_maxB to b's.
  ProgressSum* initWithProgressA(NSObject* a, NSObject* b);

  void setProgressA(uint64_t value);
  void setProgressB(uint64_t value);
  void setProgress_maxA(std::optional<uint64_t> value);
  void setProgress_maxB(std::optional<uint64_t> value);
  uint64_t progress() const { return m_progressA + m_progressB; }
  std::optional<uint64_t> progress_max() const;

  // Keys "progress", "progress_max", "progressA", "progressB",
  // "progress_maxA", "progress_maxB"; the last four can be set.
  macos::Value valueForKey(const std::string& key) override;
  void setValueForKey(const std::string& key, const macos::Value& value) override;
  // "progress" depends on progressA and progressB, "progress_max" on both maxima.
  std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const override;

 private:
  uint64_t m_progressA = 0;
  uint64_t m_progressB = 0;
  std::optional<uint64_t> m_progressMaxA;
  std::optional<uint64_t> m_progressMaxB;
};
