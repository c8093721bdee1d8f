#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "scan/scan_tally.h"
#include "store/config.h"

namespace kelvora {

// `bytes` in base64 with padding, in the standard alphabet (RFC 4648).
std::string base64(std::string_view bytes);

// The JSON report of status when no key is stored.
std::string notPairedStatusJSON();

// The JSON report of status for `record`, with the quota in effect `quotaBytes` and what the ping gave: the
// service's version (possibly empty), or an error when the service could not be reached.
std::string statusJSON(const config& record, std::int64_t quotaBytes, const result<std::string>& version);

// The JSON report of sync for the absolute `folder` and its `tally`. `session` holds the session probe's answer (the
// status code, or an error when the service could not be reached); it is empty when no key was stored to ask with.
std::string syncJSON(std::string_view folder, const scanTally& tally, const std::optional<result<int>>& session);

}  // namespace kelvora
