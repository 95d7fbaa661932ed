// The Windows command line: taking the first argument from it by the rules
// the platform's run time splits it with, and handing an argument on so that
// the started program's run time gets exactly it back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pimzu {

// The second item of the command line (the first is the program's name):
// before each item, characters with codes 1 to 32 and pairs of adjacent
// double quotes are skipped; an item runs up to the next such character
// outside a quoted stretch; a double quote opens or closes a stretch, and is
// dropped. "" when there is no second item. UTF-8: no byte of a character of
// several bytes is a blank or a quote, so none is split.
std::string FirstArgument(std::string_view commandLine);
// Every item of the command line by the same rules, the program's name first.
std::vector<std::string> CommandLineItems(std::string_view commandLine);

// Argument as a parameter string: unchanged unless it holds a character
// with a code from 1 to 32, else in double quotes with the backslashes
// before the closing one doubled, as CommandLineToArgvW reads it. An empty
// argument stays empty: there is then no argument to hand on.
std::string QuoteArgument(const std::string& argument);

}  // namespace pimzu
