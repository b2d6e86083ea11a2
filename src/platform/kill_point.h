#pragma once
// Named moments inside long writes where a test may stop the process with kill -9. Off unless
// the environment names the moment (SAROVEL_KILL_POINT=<name>): then the first time the
// process reaches it, it says so on standard error ("kill point <name>") and waits there for
// the signal, so a test can kill it exactly in the middle of the write.
#include <string_view>

namespace sarovel::platform {

// Whether SAROVEL_KILL_POINT names `name` (read once per process). A moment that happens
// several times in one operation is named "<name>@<n>" for its n-th time (from 1), counted by
// the caller as `occurrence`; the plain name arms every time.
bool kill_point_armed(std::string_view name, int occurrence = 0);
// For a caller that found its moment armed: announces it on standard error and waits there
// (about a minute) for the signal. Only the first arrival in a process waits.
void kill_point_reached();

}  // namespace sarovel::platform
