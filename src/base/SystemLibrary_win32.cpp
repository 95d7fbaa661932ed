#include "base/SystemLibrary_win32.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "base/SystemDirs.h"
#include "base/WinText_win32.h"

namespace pimzu {
namespace {

// What the system itself loads later, on the program's behalf (a theme
// library for the dialog, say), comes from the system's folder too, before
// the first window: the application's folder is left out of the search
// wherever the system can do that (Windows 8 on, and 7 with its update
// KB2533623).
const bool kSearchesOnlyTheSystemFolder = [] {
  using SetDirectories = BOOL(WINAPI*)(DWORD);
  const auto set = reinterpret_cast<SetDirectories>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  return set && set(LOAD_LIBRARY_SEARCH_SYSTEM32);
}();

[[noreturn]] void Missing(const wchar_t* dll, const char* name) {
  std::fprintf(stderr, "pimzu_l: the system has no %s in %s; nothing is updated or started\n", name,
               Utf8(dll).c_str());
  std::fflush(nullptr);
  _exit(1);
}

}  // namespace

FARPROC SystemProcedure(const wchar_t* dll, const char* name) {
  static std::mutex mutex;
  static std::map<std::wstring, HMODULE> loaded;
  HMODULE module = nullptr;
  {
    const std::lock_guard lock(mutex);
    HMODULE& slot = loaded[dll];
    // By its full path, and what it needs from its own folder first; never
    // freed: its functions are called until the process ends.
    if (!slot) {
      // Never by its bare name, which would be looked for beside the exe.
      const std::string folder = sys::SystemDirectory();
      if (folder.empty()) Missing(dll, name);
      slot = LoadLibraryExW((Wide(folder) + L"\\" + dll).c_str(), nullptr,
                            kSearchesOnlyTheSystemFolder ? 0 : LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    module = slot;
  }
  const FARPROC procedure = module ? GetProcAddress(module, name) : nullptr;
  if (!procedure) Missing(dll, name);
  return procedure;
}

}  // namespace pimzu
