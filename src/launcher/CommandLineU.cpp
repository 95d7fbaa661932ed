#include "launcher/CommandLineU.h"

#include <algorithm>

namespace pimzu {
namespace {

bool IsSeparator(char c) {
  return c >= 1 && c <= 32;
}

// Skips what comes before an item; false when no item is left.
bool SkipToItem(std::string_view line, size_t& at) {
  while (at < line.size()) {
    if (IsSeparator(line[at])) {
      ++at;
    } else if (line[at] == '"' && at + 1 < line.size() && line[at + 1] == '"') {
      at += 2;
    } else {
      return true;
    }
  }
  return false;
}

std::string TakeItem(std::string_view line, size_t& at) {
  std::string item;
  bool quoted = false;
  for (; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '"') {
      quoted = !quoted;
    } else if (IsSeparator(c) && !quoted) {
      break;
    } else {
      item += c;
    }
  }
  return item;
}

}  // namespace

std::string FirstArgument(std::string_view commandLine) {
  size_t at = 0;
  if (!SkipToItem(commandLine, at)) return "";
  TakeItem(commandLine, at);
  if (!SkipToItem(commandLine, at)) return "";
  return TakeItem(commandLine, at);
}

std::vector<std::string> CommandLineItems(std::string_view commandLine) {
  std::vector<std::string> items;
  for (size_t at = 0; SkipToItem(commandLine, at);) items.push_back(TakeItem(commandLine, at));
  return items;
}

std::string QuoteArgument(const std::string& argument) {
  if (std::none_of(argument.begin(), argument.end(), IsSeparator)) return argument;
  // No quote can be inside: the splitting above drops them all.
  const size_t trailing = argument.size() - argument.find_last_not_of('\\') - 1;
  return '"' + argument + std::string(trailing, '\\') + '"';
}

}  // namespace pimzu
