// Functions of the system's DLLs that are not among its known DLLs (WinHTTP,
// the security packages, CryptoAPI), taken from the system's own folder only.
// Imported the usual way, the loader would look for them first beside the
// exe, where a user may put a DLL of that name: it would then run with the
// updater, in its elevated step too.
#pragma once

#include <windows.h>

namespace pimzu {

inline constexpr wchar_t kWinHttpDll[] = L"winhttp.dll";
inline constexpr wchar_t kSecurityDll[] = L"secur32.dll";
inline constexpr wchar_t kCryptoDll[] = L"crypt32.dll";

// The function name of the system DLL dll, loaded once from the system's
// folder. A system without it ends the process, as it would not have started
// the program had the function been imported.
FARPROC SystemProcedure(const wchar_t* dll, const char* name);

}  // namespace pimzu

// The system's function name of dll, typed as its declaration, looked up once
// where it is called.
#define PIMZU_SYSTEM_FUNCTION(dll, name)                                \
  ([] {                                                                 \
    static auto* const function = reinterpret_cast<decltype(&::name)>(  \
        reinterpret_cast<void*>(::pimzu::SystemProcedure(dll, #name))); \
    return function;                                                    \
  }())
