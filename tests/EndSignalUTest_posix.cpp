#include "launcher/EndSignalU.h"

#include <gtest/gtest.h>

#include <csignal>

#include "base/AppEnd.h"
#include "fixtures/ScriptedServer.h"
#include "web/THttpCli.h"

namespace pimzu {
namespace {

// The end, once asked for, holds for the rest of the process: one test here.
TEST(WatchEndSignals, TheEndIsSeenAtOnceEvenOutsideTheEventLoop) {
  test::ScriptedServer server;
  server.Add(test::Script().Hold());
  WatchEndSignals();
  EXPECT_FALSE(AppEndRequested());
  std::raise(SIGTERM);
  EXPECT_TRUE(AppEndRequested()) << "work that runs no event loop must see it too";
  THttpCli cli;
  cli.URL = server.Url("/f");
  try {
    cli.Get();
    ADD_FAILURE() << "a request after the end must fail";
  } catch (const EHttpException& e) {
    EXPECT_STREQ(e.what(), "Connection aborted on request");
  }
  EXPECT_EQ(server.Connections(), 0u);
}

}  // namespace
}  // namespace pimzu
