#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvora {

// A proxy URL as WinHTTP takes it: "host:port" (curl's default port 1080 when none is written) and the
// percent-decoded credentials, if any. Only http:// proxies are spoken to.
struct proxySetting {
    std::string Server;
    std::string User;
    std::string Password;

    bool operator==(const proxySetting&) const = default;
};

result<proxySetting> proxySettingFor(std::string_view proxy);

}  // namespace kelvora
