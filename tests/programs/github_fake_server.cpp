// Serves the GitHub fake for the browser tests: prints its port, seeds "acme/app" and runs
// until its standard input closes.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/github_fake.h"

int main(int argc, char** argv) {
  sarovel::test::GithubFake fake(argc > 1 ? std::atoi(argv[1]) : 0);
  fake.enable_admin_routes();
  fake.seed();
  if (const char* token = std::getenv("GITHUB_FAKE_TOKEN")) fake.set_token(token);
  std::cout << fake.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
