// The background-task runner and the progress sum.
#include "plugin/tasks/async_task.h"

#include <new>

#include "macos/AppKit.h"
#include "macos/dispatch_queue.h"

// Runs a blocking task on the low-priority global queue and brings its progress and outcome back
// to the main queue. The runner is returned at once; the queued blocks hold shared pointers to it,
// so it outlives a caller that lets go of it. Reports reach setProgress, which stores the numbers
// and notifies observers. ProgressSum joins two such sources: it binds to their progress keys,
// takes the values in through setValueForKey and serves the totals as keys of its own.
std::shared_ptr<AsyncTask> AsyncTask::spawnTask(std::shared_ptr<BlockingTask> task, FinishBlock finish) {
  std::shared_ptr<AsyncTask> runner;
  try {
    runner = std::make_shared<AsyncTask>();
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), [runner, task, finish]() {
      bool ok = false;
      try {
        // One main-queue block per report, with that report's numbers; the
        // finish block is posted after the last of them.
        // The report is made inside the repository code: a report that finds
        // no memory for its block is dropped there, not thrown through it.
        std::unique_ptr<ProgressCallback> callback(new BlockCallback([runner](uint64_t value, uint64_t max) {
          try {
            dispatch_async(dispatch_get_main_queue(),
                           [runner, value, max]() { runner->setProgress(value, max); });
          } catch (...) {
          }
        }));
        // The task blocks this background thread until it is done. A null task counts as failed,
        // and finish is still posted with false.
        ok = task && task->start(std::move(callback));
      } catch (...) {
        // Memory ran out below: the task failed. Nothing of it crosses
        // into the queue.
        ok = false;
      }
      try {
        dispatch_async(dispatch_get_main_queue(), [runner, finish, ok]() {
          if (finish) finish(ok);
        });
      } catch (...) {
      }
    });
  } catch (...) {
    // A throw while the runner is made or the block is posted ends here, so callers have to check
    // for null.
    return nullptr;
  }
  return runner;
}

// Both fields are stored before the first didChange call, so an observer that reads progress_max
// when told of progress gets the pair of one report, not a new value with an old maximum.
void AsyncTask::setProgress(uint64_t value, uint64_t max) {
  willChangeValueForKey("progress");
  willChangeValueForKey("progress_max");
  m_progress = value;
  m_progressMax = max;
  didChangeValueForKey("progress");
  didChangeValueForKey("progress_max");
}

macos::Value AsyncTask::valueForKey(const std::string& key) {
  if (key == "progress") return m_progress;
  if (key == "progress_max") return m_progressMax ? macos::Value(*m_progressMax) : macos::Value();
  return NSObject::valueForKey(key);
}

namespace {

// Nil becomes an empty optional, which keeps "unknown" apart from 0. The two integer types are
// tested first and taken directly; NumberOf handles what is left.
std::optional<uint64_t> OptionalNumber(const macos::Value& v) {
  if (macos::IsNil(v)) return std::nullopt;
  if (auto u = std::get_if<uint64_t>(&v)) return *u;
  if (auto i = std::get_if<int64_t>(&v)) return static_cast<uint64_t>(*i);
  return static_cast<uint64_t>(macos::NumberOf(v));
}

}  // namespace

std::shared_ptr<ProgressSum> ProgressSum::progressSumWithProgressA(NSObject* a, NSObject* b) {
  std::shared_ptr<ProgressSum> sum(new (std::nothrow) ProgressSum());
  if (sum) sum->initWithProgressA(a, b);
  return sum;
}

ProgressSum::~ProgressSum() { macos::Unbind(this, std::string()); }

ProgressSum* ProgressSum::initWithProgressA(NSObject* a, NSObject* b) {
  // The sources use the same key names, so the suffixes A and B keep them apart here. Each name
  // bound must have its branch in setValueForKey, or the value falls through to NSObject.
  macos::Bind(this, "progressA", a, "progress");
  macos::Bind(this, "progress_maxA", a, "progress_max");
  macos::Bind(this, "progressB", b, "progress");
  macos::Bind(this, "progress_maxB", b, "progress_max");
  return this;
}

void ProgressSum::setProgressA(uint64_t value) {
  willChangeValueForKey("progressA");
  m_progressA = value;
  didChangeValueForKey("progressA");
}

void ProgressSum::setProgressB(uint64_t value) {
  willChangeValueForKey("progressB");
  m_progressB = value;
  didChangeValueForKey("progressB");
}

void ProgressSum::setProgress_maxA(std::optional<uint64_t> value) {
  willChangeValueForKey("progress_maxA");
  m_progressMaxA = value;
  didChangeValueForKey("progress_maxA");
}

void ProgressSum::setProgress_maxB(std::optional<uint64_t> value) {
  willChangeValueForKey("progress_maxB");
  m_progressMaxB = value;
  didChangeValueForKey("progress_maxB");
}

// The total is known only when both maxima are: 100 and 50 give 150, 100 and an empty one give an
// empty result.
std::optional<uint64_t> ProgressSum::progress_max() const {
  if (!m_progressMaxA || !m_progressMaxB) return std::nullopt;
  return *m_progressMaxA + *m_progressMaxB;
}

macos::Value ProgressSum::valueForKey(const std::string& key) {
  auto number = [](const std::optional<uint64_t>& n) { return n ? macos::Value(*n) : macos::Value(); };
  if (key == "progress") return progress();
  if (key == "progress_max") return number(progress_max());
  if (key == "progressA") return m_progressA;
  if (key == "progressB") return m_progressB;
  if (key == "progress_maxA") return number(m_progressMaxA);
  if (key == "progress_maxB") return number(m_progressMaxB);
  return NSObject::valueForKey(key);
}

void ProgressSum::setValueForKey(const std::string& key, const macos::Value& value) {
  if (key == "progressA") {
    // A nil progress counts as 0, so the sum stays a plain number. A nil maximum is passed on as
    // empty below, since 0 would make the total look known.
    setProgressA(OptionalNumber(value).value_or(0));
  } else if (key == "progressB") {
    setProgressB(OptionalNumber(value).value_or(0));
  } else if (key == "progress_maxA") {
    setProgress_maxA(OptionalNumber(value));
  } else if (key == "progress_maxB") {
    setProgress_maxB(OptionalNumber(value));
  } else {
    NSObject::setValueForKey(key, value);
  }
}

// Ties the computed keys to their parts: when setProgressA announces progressA, observers of
// progress are told as well, so the setters need not announce the totals.
std::vector<std::string> ProgressSum::keyPathsForValuesAffectingValueForKey(const std::string& key) const {
  if (key == "progress") return {"progressA", "progressB"};
  if (key == "progress_max") return {"progress_maxA", "progress_maxB"};
  return NSObject::keyPathsForValuesAffectingValueForKey(key);
}
