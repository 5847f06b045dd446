// The shared program runner (support/process.h) under the names the tool
// tests use.
#ifndef NOLU_TESTS_TOOLS_PROCESS_H
#define NOLU_TESTS_TOOLS_PROCESS_H

#include "support/process.h"

namespace tool_test {
using namespace support;
}  // namespace tool_test

#endif
