// The bytes of one HTTP request, from the client's settings.
#pragma once

#include <string>

#include "web/HttpUrl.h"

namespace pimzu {

struct RequestSettings {
  std::string version = "1.0";
  std::string accept;
  std::string reference;  // Referer
  std::string connection;
  std::string agent;
  bool noCache = false;
  std::string cookie;
};

// A setting left empty sends no line.
std::string BuildRequest(const std::string& method, const HttpUrl& url, const RequestSettings& s);

}  // namespace pimzu
