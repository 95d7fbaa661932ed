#include "web/ProxyChoice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pimzu {
namespace {

// The proxy variables of the test's environment, cleared and then set as
// given while it lives, put back as they were after.
class ProxyVariables {
 public:
  explicit ProxyVariables(const std::map<std::string, std::string>& set) {
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(name);
    }
    for (const auto& [name, value] : set) setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyVariables() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  ProxyVariables(const ProxyVariables&) = delete;
  ProxyVariables& operator=(const ProxyVariables&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string Shown(const ProxyAnswer& answer) {
  std::string out;
  for (const auto& entry : answer.route) {
    if (!out.empty()) out += "; ";
    out += entry ? entry->host + ":" + std::to_string(entry->port) : "DIRECT";
  }
  return out + " (" + ProxyOriginName(answer.origin) + ")";
}

// The environment is read at each call: a variable set during the run counts.
TEST(ProxyChoice, TheVariablesOfTheEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"http_proxy", {{"http_proxy", "http://127.0.0.1:3128"}}, "127.0.0.1:3128 (variable)"},
      {"nothing set", {}, "DIRECT (direct)"},
      {"no_proxy names the host",
       {{"http_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "localhost,updates.example.com"}},
       "DIRECT (direct)"},
  };
  for (const Case& c : cases) {
    const ProxyVariables variables(c.variables);
    EXPECT_EQ(Shown(ProxiesFor(*ParseUrl("http://updates.example.com/pimzu.exe"), 0)), c.shown)
        << c.name;
  }
}

}  // namespace
}  // namespace pimzu
