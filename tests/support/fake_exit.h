// A step that ends the run calls exit(), which the fake platform throws as
// FakeExit; a test runs the step through this to see the code.
#pragma once

#include "platform/fake_platform.h"

namespace tovrank::test {

// The code the step ended the run with, or -1 when it returned.
template <typename Step>
int exit_code_of(Step&& step) {
  try {
    step();
  } catch (const FakeExit& exit) {
    return exit.code;
  }
  return -1;
}

}  // namespace tovrank::test
