#pragma once
// A moment that tests of interrupted work aim a kill at. Off unless the environment names it:
// with SAROVEL_TEST_PAUSE set to `moment`, the thread that reaches it creates the file
// SAROVEL_TEST_PAUSE_MARKER (when set) and then waits there until the process is killed.
#include <string_view>

namespace sarovel::platform {

void test_pause(std::string_view moment);

}  // namespace sarovel::platform
