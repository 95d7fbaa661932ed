// The user's proxy settings are read once a run: each case needs a process of
// its own, as ctest gives it. The settings are the user's for the whole
// session, so these cases run while no other test does.
#include "web/ProxyChoice.h"

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/AppEnd.h"
#include "base/Events.h"
#include "base/WinText_win32.h"
#include "fixtures/MinisignSigner.h"
#include "fixtures/Release.h"
#include "fixtures/ScriptedServer.h"
#include "fixtures/TestSupport.h"

namespace pimzu {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::HttpResponse;
using test::Script;
using test::ScriptedServer;
using test::UnderWine;

// The flags of the setting, as Internet Options writes them.
constexpr uint32_t kManualProxy = 2;
constexpr uint32_t kScript = 4;

constexpr wchar_t kConnections[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr wchar_t kSettingName[] = L"DefaultConnectionSettings";

// The current user's setting while it lives, the one before put back after.
// Its layout: version 0x46, a change counter and the flags, then the proxy,
// the bypass list and the script's URL, each an 8-bit string after its length.
class UserProxySetting {
 public:
  UserProxySetting(uint32_t flags, const std::string& proxy, const std::string& bypass,
                   const std::string& scriptUrl) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS) {
      ADD_FAILURE() << "cannot open the user's connection settings";
      return;
    }
    DWORD size = 0;
    if (RegQueryValueExW(key_, kSettingName, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      previous_.emplace(size);
      RegQueryValueExW(key_, kSettingName, nullptr, nullptr, previous_->data(), &size);
      previous_->resize(size);
    }
    std::vector<BYTE> value;
    const auto number = [&value](uint32_t n) {
      for (int shift = 0; shift < 32; shift += 8) value.push_back(static_cast<BYTE>(n >> shift));
    };
    const auto text = [&](const std::string& s) {
      number(static_cast<uint32_t>(s.size()));
      value.insert(value.end(), s.begin(), s.end());
    };
    number(0x46);
    number(0);
    number(flags);
    text(proxy);
    text(bypass);
    text(scriptUrl);
    EXPECT_EQ(RegSetValueExW(key_, kSettingName, 0, REG_BINARY, value.data(),
                             static_cast<DWORD>(value.size())),
              ERROR_SUCCESS);
  }
  ~UserProxySetting() {
    if (!key_) return;
    if (previous_) {
      RegSetValueExW(key_, kSettingName, 0, REG_BINARY, previous_->data(),
                     static_cast<DWORD>(previous_->size()));
    } else {
      RegDeleteValueW(key_, kSettingName);
    }
    RegCloseKey(key_);
  }
  UserProxySetting(const UserProxySetting&) = delete;
  UserProxySetting& operator=(const UserProxySetting&) = delete;

 private:
  HKEY key_ = nullptr;
  std::optional<std::vector<BYTE>> previous_;
};

class ProxyChoice : public testing::Test {
 protected:
  void SetUp() override {
    static bool caseRan = false;
    if (std::exchange(caseRan, true)) {
      GTEST_SKIP() << "the settings were read by an earlier case of this process";
    }
  }
};

// "host:port; DIRECT (origin)"; "none" for an empty route.
std::string Shown(const ProxyAnswer& answer) {
  std::string out;
  for (const auto& entry : answer.route) {
    if (!out.empty()) out += "; ";
    out += entry ? entry->host + ":" + std::to_string(entry->port) : "DIRECT";
  }
  return (out.empty() ? "none" : out) + " (" + ProxyOriginName(answer.origin) + ")";
}

std::string ShownFor(const std::string& url, int deadlineMs = 5000) {
  return Shown(ProxiesFor(*ParseUrl(url), deadlineMs));
}

struct Case {
  const char* url;
  const char* shown;
};

void ExpectAnswers(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(ShownFor(c.url), c.shown) << c.url;
}

constexpr char kViaSetting[] = "127.0.0.1:8080 (system setting)";
constexpr char kDirectWay[] = "none (direct)";

// scripts/wine-session leaves the session's prefix set to "direct": with no
// setting, wine would report automatic detection on, and every run would look
// for a proxy on the network.
TEST_F(ProxyChoice, TheSessionSaysDirect) {
  if (!UnderWine()) GTEST_SKIP() << "on Windows the setting is the user's own";
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
  const bool nothingSet = !config.fAutoDetect && !config.lpszAutoConfigUrl && !config.lpszProxy;
  GlobalFree(config.lpszAutoConfigUrl);
  GlobalFree(config.lpszProxy);
  GlobalFree(config.lpszProxyBypass);
  ASSERT_TRUE(nothingSet);
  EXPECT_EQ(ShownFor("http://updates.example.com/pimzu.exe"), kDirectWay);
}

TEST_F(ProxyChoice, TheManualProxyAndItsBypassList) {
  const UserProxySetting setting(kManualProxy, "127.0.0.1:8080", "<local>;*.internal;127.0.0.2",
                                 "");
  ExpectAnswers({
      {"http://updates.example.com/pimzu.exe", kViaSetting},
      {"http://127.0.0.3:8000/pimzu.exe", kViaSetting},
      {"http://intranet/pimzu.exe", kDirectWay},
      {"http://files.build.internal/pimzu.exe", kDirectWay},
      {"http://127.0.0.2/pimzu.exe", kDirectWay},
  });
}

TEST_F(ProxyChoice, TheManualProxyForEachScheme) {
  const UserProxySetting setting(kManualProxy, "http=127.0.0.1:3128;https=127.0.0.1:3129", "", "");
  ExpectAnswers({{"http://updates.example.com/pimzu.exe", "127.0.0.1:3128 (system setting)"}});
}

constexpr char kProxyScript[] =
    "function FindProxyForURL(url, host) {\n"
    "  if (host == \"bypass.test\") return \"DIRECT\";\n"
    "  return \"PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129\";\n"
    "}\n";

// The script's answer wins over the manual proxy set beside it.
TEST_F(ProxyChoice, TheAnswerOfTheConfigurationScript) {
  ScriptedServer server;
  server.Route("GET", "/proxy.pac",
               Script().Send(HttpResponse(
                   200, {{"Content-Type", "application/x-ns-proxy-autoconfig"}}, kProxyScript)));
  const UserProxySetting setting(kManualProxy | kScript, "127.0.0.1:8080", "",
                                 server.Url("/proxy.pac"));
  // Wine hands over only the first proxy of the answer, Windows the whole
  // list; trying each in turn is tested below the system's settings.
  ExpectAnswers({
      {"http://updates.example.com/pimzu.exe",
       UnderWine() ? "127.0.0.1:3128 (configuration script)"
                   : "127.0.0.1:3128; 127.0.0.1:3129 (configuration script)"},
      {"http://bypass.test/pimzu.exe", "DIRECT (configuration script)"},
  });
}

// The download dialog may be on screen while the script is waited for: its
// events go on. After the bound the manual setting decides, each scheme by
// its own entry, and the outcome is kept for the host.
TEST_F(ProxyChoice, AScriptThatDoesNotAnswerLeavesTheManualSettingWithinTheBound) {
  ScriptedServer server;
  server.Route("GET", "/proxy.pac", Script().Hold());
  const UserProxySetting setting(kManualProxy | kScript, "http=127.0.0.1:8080;https=127.0.0.1:3129",
                                 "*.internal", server.Url("/proxy.pac"));
  int ticks = 0;
  TTimer tick([&ticks] { ++ticks; });
  tick.Start(100);
  struct Wait {
    const char* url;
    const char* shown;
    Clock::duration atLeast;
    Clock::duration below;
  };
  const Wait waits[] = {
      {"http://updates.example.com/pimzu.exe", kViaSetting, 900ms, 2500ms},
      {"http://files.build.internal/pimzu.exe", kDirectWay, 900ms, 2500ms},
      {"http://updates.example.com/pimzu.sig", kViaSetting, 0ms, 200ms},
      {"https://updates.example.com/pimzu.sig", "127.0.0.1:3129 (system setting)", 0ms, 200ms},
  };
  for (const Wait& w : waits) {
    const auto start = Clock::now();
    EXPECT_EQ(ShownFor(w.url, 1000), w.shown) << w.url;
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, w.atLeast) << w.url;
    EXPECT_LT(waited, w.below) << w.url;
  }
  EXPECT_TRUE(server.WaitForRequests(2)) << "the script was not asked for";
  EXPECT_GE(ticks, 15) << "the loop stopped serving while it waited";
}

TEST_F(ProxyChoice, AScriptThatCannotBeFetchedGoesDirect) {
  std::string scriptUrl;
  {
    const ScriptedServer gone;
    scriptUrl = gone.Url("/proxy.pac");
  }
  const UserProxySetting setting(kScript, "", "", scriptUrl);
  const auto start = Clock::now();
  EXPECT_EQ(ShownFor("http://updates.example.com/pimzu.exe", 10000), kDirectWay);
  EXPECT_LT(Clock::now() - start, 5s);
}

// Where the only way out is the office's proxy, set in the user's settings:
// the whole run of the launcher, probe, time, signature and download, goes
// through it, and the update server itself is never reached.
TEST_F(ProxyChoice, AWholeRunGoesThroughTheUsersProxy) {
  ScriptedServer proxy;
  const std::string origin = "http://127.0.0.1:" + std::to_string(PIMZU_E2E_PORT);
  const std::string exe = origin + "/swi/pimzu/pimzu.exe";
  const std::string program = test::ReadFile(PIMZU_RECORD_TARGET);
  proxy.Route("GET", origin + "/probe.txt",
              Script().Send(HttpResponse(200, {}, "pimzu-probe-ok\n")));
  test::Publish(proxy, exe, program, 1700000000,
                test::SignData(test::ReadSecretKeyFile(PIMZU_E2E_SECRET_KEY), program));
  const UserProxySetting setting(kManualProxy, "127.0.0.1:" + std::to_string(proxy.port()),
                                 "<local>", "");
  test::TempDir dir;
  const std::string launcher = dir / "pimzu_l.exe";
  ASSERT_TRUE(CopyFileW(Wide(PIMZU_E2E_LAUNCHER).c_str(), Wide(launcher).c_str(), TRUE));
  std::wstring line = L"\"" + Wide(launcher) + L"\" via-proxy";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(Wide(launcher).c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &startup, &process));
  const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  ASSERT_EQ(waited, WAIT_OBJECT_0);
  const std::string target = dir / "pimzu.exe";
  ASSERT_TRUE(test::WaitForFile(target + ".record"));
  EXPECT_EQ(test::StartRecordOf(target).at(2), "via-proxy");
  EXPECT_EQ(test::ReadFile(target), program);
  // Two by two in flight together, so in either order within each pair.
  std::multiset<std::string> asked;
  for (const std::string& request : proxy.Requests()) {
    asked.insert(request.substr(0, request.find("\r\n")));
  }
  EXPECT_EQ(asked, (std::multiset<std::string>{
                       "GET " + origin + "/probe.txt HTTP/1.0", "HEAD " + exe + " HTTP/1.0",
                       "GET " + exe + ".minisig HTTP/1.0", "GET " + exe + " HTTP/1.0"}));
}

// Last in the file: the end, once asked for, stays asked for.
TEST_F(ProxyChoice, TheEndBeingAskedForStopsTheWaitAtOnce) {
  ScriptedServer server;
  server.Route("GET", "/proxy.pac", Script().Hold());
  const UserProxySetting setting(kScript, "", "", server.Url("/proxy.pac"));
  TTimer end([] { RequestAppEnd(); });
  end.Start(300, true);
  const auto start = Clock::now();
  EXPECT_EQ(ShownFor("http://updates.example.com/pimzu.exe", 10000), kDirectWay);
  EXPECT_LT(Clock::now() - start, 2s);
}

}  // namespace
}  // namespace pimzu
