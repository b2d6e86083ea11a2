#include "platform/test_pause.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace sarovel::platform {

void test_pause(std::string_view moment) {
  const char* wanted = std::getenv("SAROVEL_TEST_PAUSE");
  if (wanted == nullptr || moment != wanted) return;
  if (const char* marker = std::getenv("SAROVEL_TEST_PAUSE_MARKER"); marker && *marker) {
    int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace sarovel::platform
