// Starting the managed program, and picking the argument handed on to it.
#pragma once

#include <string>
#include <vector>

namespace pimzu {

// Starts FileName detached (on Linux in its own session, never waited for)
// in the directory that holds it, with Params as its one argument, or none
// when Params is empty. Failures are silent: the updater has nothing to add.
void RunExe(const std::string& FileName, const std::string& Params);

// The first non-empty argument after the program's own name, or "". On
// Windows it is taken from the command line itself, by the platform's rules
// (CommandLineU); argv is not looked at there.
std::string FirstParam(int argc, const char* const* argv);
// Every argument after the program's own name, taken as FirstParam takes them.
std::vector<std::string> Arguments(int argc, const char* const* argv);

}  // namespace pimzu
