#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "support/fake_ai_server.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // The browser tests start the fake provider from this program, so there is only one of it.
  if (argc > 1 && std::strcmp(argv[1], "--fake-ai-server") == 0)
    return sarovel::test::FakeAiServer::run_standalone();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
