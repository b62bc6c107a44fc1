// The fixture of the suites that work on real files: no fault armed on the
// way in or out, and a scratch folder of the test's own that is also the
// working directory, so that relative paths land there as they would in
// the server's.
#pragma once

#include <gtest/gtest.h>

#include "platform/fault.h"
#include "support/files.h"

namespace fake {

class scratch_test : public testing::Test {
 protected:
  scratch_test() { blobdepot::platform::fault_reset(); }
  ~scratch_test() override { blobdepot::platform::fault_reset(); }

  scratch_dir dir;
  working_dir cwd{dir.path};
};

}  // namespace fake
