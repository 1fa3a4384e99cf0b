// A child program for the shop end-to-end tests and the crash soak: the
// tests' one launcher (support/Process.h), its stdout and stderr sent to
// files, ended with a signal of the caller's choice.
#pragma once

#include "support/Process.h"

namespace shope2e {

using Child = testsupport::Process;

}  // namespace shope2e
