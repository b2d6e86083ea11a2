#pragma once
// How the program ends: on SIGTERM, SIGINT or SIGHUP as it does when its window closes, and
// never leaving a child of its or its private temporary folder behind.
//
// The handler only writes the signal's number to a pipe, which is all a handler may safely do.
// A thread of its own reads it and ends the program: it asks the main loop to stop, ends every
// live child group (platform/child_groups.h), removes the private temporary folder for good,
// and gives the main thread a few seconds to bring the program to its end in order (answering
// what is under way, stopping the pools); after those the process ends there, with the status
// 128 + the signal's number. A signal that was ignored when the program started (nohup, a
// background job) stays ignored.
#include <chrono>
#include <functional>

namespace sarovel::app {

struct StopTimes {
  // A child's time between the signal asking it to go and SIGKILL.
  std::chrono::milliseconds grace{2000};
  // The main thread's time to end the program in order after that.
  std::chrono::milliseconds orderly{5000};
};

// Installs the handlers and starts the thread that acts on them. `stop_main_loop` is called on
// that thread, at most once, and never once leaving_main_loop() has returned. Call once, after
// what `stop_main_loop` stops exists.
void install_stop_signals(std::function<void()> stop_main_loop, StopTimes times = {});

// Called by the main thread once its loop has returned, whatever ended it: what the stop
// callback touches may go from now on. Then every live child group is ended (as at a signal),
// so that stopping the pools never waits for a child at its time limit.
void leaving_main_loop(StopTimes times = {});

}  // namespace sarovel::app
