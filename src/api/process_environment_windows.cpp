#include <windows.h>

#include "api/proxy_choice.h"
#include "base/win32.h"

namespace kelvora {

// Read as UTF-16: the C runtime's copy is in the ANSI code page, which loses what it cannot hold.
environmentLookup processEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const std::wstring wideName = toUTF16(name);
        std::wstring value(64, L'\0');
        for (;;) {
            SetLastError(ERROR_SUCCESS);
            const DWORD length =
                GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
            if (length == 0) {
                if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                    return std::nullopt;
                }
                return std::string();
            }
            if (length < value.size()) {
                value.resize(length);
                return toUTF8(value);
            }
            value.resize(length);
        }
    };
}

}  // namespace kelvora
