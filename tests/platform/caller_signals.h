#pragma once
// A caller's signal settings that must not reach a child: SIGTERM blocked on this thread and
// SIGINT ignored by the process, as a library or a shell may leave them. Put back by restore()
// or when the object goes.
#include <pthread.h>
#include <signal.h>

namespace sarovel::test {

class CallerSignals {
 public:
  CallerSignals() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    blocked_ = pthread_sigmask(SIG_BLOCK, &term, &old_mask_) == 0;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ignored_ = sigaction(SIGINT, &ignore, &old_int_) == 0;
  }
  ~CallerSignals() { restore(); }
  CallerSignals(const CallerSignals&) = delete;
  CallerSignals& operator=(const CallerSignals&) = delete;

  // Whether both settings took.
  bool set() const { return blocked_ && ignored_; }
  void restore() {
    if (ignored_) sigaction(SIGINT, &old_int_, nullptr);
    if (blocked_) pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    ignored_ = blocked_ = false;
  }

 private:
  sigset_t old_mask_{};
  struct sigaction old_int_ {};
  bool blocked_ = false, ignored_ = false;
};

}  // namespace sarovel::test
