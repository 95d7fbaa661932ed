// The user's proxy settings on Windows, as browsers and the system's HTTP
// stack read them: automatic detection or a configuration script, whose
// answer WinHTTP finds, else the manual proxy and its bypass list. No
// credentials come from them.
#include <windows.h>
#include <winhttp.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/AppEnd.h"
#include "base/EventWindow_win32.h"
#include "base/Events.h"
#include "base/SystemLibrary_win32.h"
#include "base/WinText_win32.h"
#include "web/ProxyChoice.h"

namespace pimzu {
namespace {

// The bound of a discovery asked for without one: detection on a network
// without a proxy can take this long to fail.
constexpr int kDiscoveryLimitMs = 15000;

struct GlobalFreer {
  void operator()(wchar_t* text) const { GlobalFree(text); }
};
// A string WinHTTP allocated for us.
using GlobalText = std::unique_ptr<wchar_t, GlobalFreer>;

std::string Utf8Of(const GlobalText& text) {
  return text ? Utf8(text.get()) : std::string();
}

struct Settings {
  bool autoDetect = false;
  std::string scriptUrl;
  std::string proxy;
  std::string bypass;
};

std::optional<Settings> ReadSettings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!PIMZU_SYSTEM_FUNCTION(kWinHttpDll, WinHttpGetIEProxyConfigForCurrentUser)(&config))
    return std::nullopt;
  const GlobalText scriptUrl(config.lpszAutoConfigUrl);
  const GlobalText proxy(config.lpszProxy);
  const GlobalText bypass(config.lpszProxyBypass);
  return Settings{config.fAutoDetect != FALSE, Utf8Of(scriptUrl), Utf8Of(proxy), Utf8Of(bypass)};
}

// Opened once and never closed: a discovery given up on may still be using it.
HINTERNET Session() {
  static const HINTERNET session = PIMZU_SYSTEM_FUNCTION(kWinHttpDll, WinHttpOpen)(
      L"pimzu_l", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  return session;
}

// What WinHTTP found for a URL: its proxies as a list, and the names they are
// not for.
struct Found {
  std::string proxies;
  std::string bypass;
  // By automatic detection, whose answer anyone on the network can give.
  bool discovered = false;
};

// One question: to automatic detection when scriptUrl is empty, else to the
// script there.
std::optional<Found> AskOnce(HINTERNET session, const std::wstring& url,
                             const std::wstring& scriptUrl) {
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (scriptUrl.empty()) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = scriptUrl.c_str();
  }
  // A script server inside a company may ask for the user's Windows login.
  // Whoever answers for "wpad" on the network must not get the user's login.
  options.fAutoLogonIfChallenged = FALSE;
  WINHTTP_PROXY_INFO info{};
  if (!PIMZU_SYSTEM_FUNCTION(kWinHttpDll, WinHttpGetProxyForUrl)(session, url.c_str(), &options,
                                                                 &info))
    return std::nullopt;
  const GlobalText proxies(info.lpszProxy);
  const GlobalText bypass(info.lpszProxyBypass);
  const bool discovered = scriptUrl.empty();
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return Found{"DIRECT", "", discovered};
  return Found{Utf8Of(proxies), Utf8Of(bypass), discovered};
}

// Runs on a thread of its own: detection and the script can take seconds.
// Detection first, then the script, as the system's own stack asks them, each
// alone, so that what answered is known.
std::optional<Found> AskWinHttp(HINTERNET session, const std::wstring& url,
                                const std::wstring& scriptUrl, bool autoDetect) {
  if (!session) return std::nullopt;
  if (autoDetect) {
    if (auto found = AskOnce(session, url, L"")) return found;
  }
  if (scriptUrl.empty()) return std::nullopt;
  return AskOnce(session, url, scriptUrl);
}

// Shared with the discovery's thread, which may outlive the wait for it.
struct Discovery {
  std::mutex mutex;
  std::optional<Found> found;
};

// A message of the event window's while it lives.
class OwnMessage {
 public:
  explicit OwnMessage(std::function<void(WPARAM, LPARAM)> handler)
      : id_(RegisterEventMessage(std::move(handler))) {}
  ~OwnMessage() { UnregisterEventMessage(id_); }
  OwnMessage(const OwnMessage&) = delete;
  OwnMessage& operator=(const OwnMessage&) = delete;
  UINT id() const { return id_; }

 private:
  const UINT id_;
};

// Waited for in a nested loop, so that the dialog, timers and sockets stay
// served; nothing when it fails, takes longer than boundMs or the end is asked
// for. A thread given up on posts a message nobody has any more.
std::optional<Found> Discover(const Settings& settings, const std::string& url, int boundMs) {
  if (AppEndRequested()) return std::nullopt;
  const auto discovery = std::make_shared<Discovery>();
  TNestedLoop loop;
  bool answered = false;
  const OwnMessage answer([&](WPARAM, LPARAM) {
    answered = true;
    loop.Quit();
  });
  TTimer bound([&loop] { loop.Quit(); });
  const AppEndWatch watch([&loop] { loop.Quit(); });
  std::thread([discovery, session = Session(), url = Wide(url),
               scriptUrl = Wide(settings.scriptUrl), autoDetect = settings.autoDetect,
               window = EventWindow(), message = answer.id()] {
    auto found = AskWinHttp(session, url, scriptUrl, autoDetect);
    {
      const std::lock_guard lock(discovery->mutex);
      discovery->found = std::move(found);
    }
    PostMessageW(window, message, 0, 0);
  }).detach();
  bound.Start(boundMs, true);
  loop.Run();
  if (!answered) return std::nullopt;
  const std::lock_guard lock(discovery->mutex);
  return std::move(discovery->found);
}

ProxyAnswer ManualAnswer(const Settings& settings, const HttpUrl& url) {
  if (settings.proxy.empty() || BypassNames(settings.bypass, url)) return {};
  bool unreadable = false;
  auto proxy = ProxyOfSetting(settings.proxy, url.scheme, unreadable);
  if (unreadable) {
    ProxyAnswer refused({}, ProxyOrigin::SystemSetting);
    refused.refusal =
        "the system's proxy setting for " + url.scheme + " is not a host:port address";
    return refused;
  }
  if (!proxy) return {};
  return {{std::move(proxy)}, ProxyOrigin::SystemSetting};
}

// Nothing when no entry of the list reads: as if nothing had been found.
std::optional<ProxyAnswer> AnswerOf(const Found& found, const HttpUrl& url) {
  const ProxyOrigin origin = found.discovered ? ProxyOrigin::Discovered : ProxyOrigin::AutoConfig;
  if (BypassNames(found.bypass, url)) return ProxyAnswer{{}, origin};
  ProxyRoute route = RouteOfAnswer(found.proxies);
  if (route.empty()) return std::nullopt;
  return ProxyAnswer{std::move(route), origin};
}

}  // namespace

ProxyAnswer ProxiesFor(const HttpUrl& url, int deadlineMs) {
  static const std::optional<Settings> settings = ReadSettings();
  if (!settings) return {};
  if (!settings->autoDetect && settings->scriptUrl.empty()) return ManualAnswer(*settings, url);

  // Each hop of a redirection asks again, mostly for the same host; a
  // discovery that failed or hung is not waited for twice either. Where it
  // found nothing, the manual setting answers for each scheme of its own.
  static std::map<std::string, std::optional<ProxyAnswer>> discovered;
  auto known = discovered.find(url.host);
  if (known == discovered.end()) {
    const auto found =
        Discover(*settings, UrlText(url), deadlineMs > 0 ? deadlineMs : kDiscoveryLimitMs);
    std::optional<ProxyAnswer> answer = found ? AnswerOf(*found, url) : std::nullopt;
    // The request is ending anyway: what was not found then says nothing.
    if (AppEndRequested()) return answer ? *answer : ManualAnswer(*settings, url);
    known = discovered.emplace(url.host, std::move(answer)).first;
  }
  return known->second ? *known->second : ManualAnswer(*settings, url);
}

}  // namespace pimzu
