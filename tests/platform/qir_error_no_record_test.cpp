// The last-error record when the record itself cannot be made (one injected
// allocation failure, not a sweep).
#include <gtest/gtest.h>

#include <thread>

#include "testsupport/alloc_failure.h"
#include "platform/qir_error.h"

TEST(ErrorRecordOutOfMemory, LostErrorReadsAsUnsupportedNotSuccess) {
  if (!alloc_failure::AllocFailureAvailable())
    GTEST_SKIP() << "allocation failures cannot be injected under AddressSanitizer";
  std::thread([] {
    {
      alloc_failure::Scope fail_all(0);  // a fresh thread: its record is made on this call
      qir_set_last_error(QIR_ERROR_NOENT);
    }
    EXPECT_EQ(qir_get_error_raw(), QIR_ERROR_RAW_UNSUPPORTED);
    EXPECT_EQ(qir_get_last_error(), QIR_ERROR_LASTERR_SUPPORT);
    qir_set_last_error(QIR_ERROR_NOENT);  // a later error is recorded as usual
    EXPECT_EQ(qir_get_last_error(), QIR_ERROR_NOENT);
  }).join();
}
