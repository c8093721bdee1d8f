#pragma once

#include <string_view>

namespace kelvora {

// The service's public web-site address, a deployment setting.
inline constexpr std::string_view k_siteURL = KELVORA_SITE_URL;

}  // namespace kelvora
