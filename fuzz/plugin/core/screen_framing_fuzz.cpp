// The message framing of the screenshot mode's command pipe: any read gives
// commands that run, are refused or are ignored. No reply pipe is opened.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/core/screen_changer.h"

namespace {

class Pane : public TRPaneScreenIterator {
 public:
  uint64_t getScreenId(const std::string& name) override { return parseIdMivra(name); }
  bool showScreenById(uint64_t id) override { return id % 2 == 0; }
  bool isScreenId(uint64_t id) const override { return id <= 10; }
  bool respondsToCleanUpScreen() const override { return true; }
  void moveToNextIteratorPane() override {}
};

class Changer : public TRPipePaneScreenChanger {
 protected:
  bool openReplyPipe(const std::string&) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pane pane;
  Changer changer;
  changer.initializeWithIterators({&pane});
  changer.processData(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
