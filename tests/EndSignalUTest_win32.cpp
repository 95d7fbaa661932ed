#include "launcher/EndSignalU.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "base/AppEnd.h"
#include "base/Events.h"
#include "fixtures/ScriptedServer.h"
#include "fixtures/WinWindows_win32.h"
#include "web/THttpCli.h"

namespace pimzu {
namespace {

// The end window of this process: other test processes on the desktop have
// theirs, and telling one of those to end would end the wrong run.
HWND EndWindow() {
  return test::EndWindowOf(GetCurrentProcessId());
}

// The end, once asked for, holds for the rest of the process: each test asks
// in a way of its own, and ctest runs each in a process of its own.
void ExpectARunningRequestIsAborted(UINT message, WPARAM wParam) {
  WatchEndSignals();
  ASSERT_NE(EndWindow(), nullptr);
  EXPECT_FALSE(AppEndRequested());
  test::ScriptedServer server;
  server.Add(test::Script().Hold());
  THttpCli cli;
  cli.URL = server.Url("/f");
  // Sent while the request waits, as the system sends it.
  TTimer tell([message, wParam] { SendMessageW(EndWindow(), message, wParam, 0); });
  tell.Start(200, true);
  try {
    cli.Get();
    ADD_FAILURE() << "the request must be aborted";
  } catch (const EHttpException& e) {
    EXPECT_STREQ(e.what(), "Connection aborted on request");
  }
  EXPECT_TRUE(AppEndRequested());
}

TEST(WatchEndSignals, ACloseRequestEndsTheRun) {
  ExpectARunningRequestIsAborted(WM_CLOSE, 0);
}

TEST(WatchEndSignals, TheSessionEndingEndsTheRun) {
  ExpectARunningRequestIsAborted(WM_ENDSESSION, TRUE);
}

TEST(WatchEndSignals, AskedWhetherTheSessionMayEndItSaysYesAndEnds) {
  WatchEndSignals();
  ASSERT_NE(EndWindow(), nullptr);
  EXPECT_EQ(SendMessageW(EndWindow(), WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_TRUE(AppEndRequested());
}

}  // namespace
}  // namespace pimzu
