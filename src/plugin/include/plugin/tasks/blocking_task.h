// One unit of background work and the progress sink it reports to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "repository/progress_callback.h"

// A unit of background work: start runs the whole work on the calling thread
// and returns true on success. Tasks are made with make_shared and handled
// as std::shared_ptr<BlockingTask>.
class BlockingTask {
 public:
  virtual bool start(std::unique_ptr<ProgressCallback>&& progress) = 0;
  virtual ~BlockingTask() = default;
};

// A progress sink that hands every report (value, max) to a block.
class BlockCallback : public ProgressCallback {
 public:
  typedef std::function<void(uint64_t value, uint64_t max)> Block;
  explicit BlockCallback(Block block) : m_block(std::move(block)) {}
  void update_progress(uint64_t value, uint64_t max) override {
    if (m_block) m_block(value, max);
  }
  ~BlockCallback() override = default;

 private:
  Block m_block;
};
