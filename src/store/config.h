#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvora {

// The pairing record; every field is empty or zero unless the pairing file sets it.
struct config {
    std::string APIKey;
    std::string PairedAt;
    std::string Depot;
    std::string LastSync;
    std::int64_t StorageUsedBytes = 0;
    std::int64_t StorageLimitBytes = 0;

    bool operator==(const config&) const = default;
};

enum class createDirectory { no, yes };

// The pairing file's full path; with createDirectory::yes the configuration directory is made too.
result<std::string> configPath(createDirectory create);

// The pairing record from the pairing file; an empty record when there is no file.
result<config> loadConfig();

// Replace the pairing file at `path` whole with `record`, owner-only; on failure the previous file
// stays as it was. Errors read "write config: ..." or "protect config: ...".
result<void> saveConfig(const std::string& path, const config& record);

// Decode a pairing file's contents.
result<config> decodeConfig(std::string_view text);

// The pairing file's text for `record`.
std::string encodeConfig(const config& record);

}  // namespace kelvora
