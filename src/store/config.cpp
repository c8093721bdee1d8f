/*
 * Finds, reads, decodes and rewrites the pairing record in a directory under the user's home.
 * Loading runs from path to bounded read to decoding, while saving encodes the record first and
 * hands the whole text to a file replacement. Each failure travels up as a result, and most gain a
 * prefix naming the step that failed.
 */
#include "store/config.h"

#include <array>

#include "store/json_members.h"
#include "store/json_writer.h"
#include "store/private_files.h"

namespace kelvora {
namespace {

constexpr std::string_view k_directoryName = ".kelvora";
constexpr std::string_view k_fileName = "config.json";
// Far beyond any pairing file; keeps a stray huge file from being read into memory.
constexpr std::size_t k_largestConfigFile = 1024 * 1024;

// The array holds pointers into `record`, which must outlive it; decoding through them fills the
// record in place.
std::array<jsonMember, 6> configMembers(config& record) {
    return {{
        {"api_key", &record.APIKey},
        {"paired_at", &record.PairedAt},
        {"depot", &record.Depot},
        {"last_sync", &record.LastSync},
        {"storage_used_bytes", &record.StorageUsedBytes},
        {"storage_limit_bytes", &record.StorageLimitBytes},
    }};
}

}  // namespace

result<std::string> configPath(createDirectory create) {
    auto home = homeDirectory();
    if (!home) {
        return std::unexpected(wrapError("locate home directory", std::move(home.error())));
    }
    const std::string directory = joinPath(*home, k_directoryName);
    if (create == createDirectory::yes) {
        if (auto created = createPrivateDirectories(directory); !created) {
            return std::unexpected(wrapError("create config directory", std::move(created.error())));
        }
    }
    return joinPath(directory, k_fileName);
}

result<config> loadConfig() {
    // Loading asks for no directory, so merely reading the configuration leaves nothing new on
    // disk.
    const auto path = configPath(createDirectory::no);
    if (!path) {
        return std::unexpected(path.error());
    }
    auto contents = readWholeFile(*path, k_largestConfigFile);
    if (!contents) {
        // Only a missing file counts as an empty record; any other read failure is reported, so it
        // can't pass for an unpaired state.
        if (isNotFound(contents.error())) {
            return config{};
        }
        return std::unexpected(wrapError("load config", std::move(contents.error())));
    }
    auto record = decodeConfig(*contents);
    if (!record) {
        return std::unexpected(wrapError("load config", std::move(record.error())));
    }
    return record;
}

result<config> decodeConfig(std::string_view text) {
    config record;
    // On failure the local record is dropped, so a caller never sees one that is half filled.
    if (auto decoded = decodeMembers(text, configMembers(record)); !decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    return record;
}

std::string encodeConfig(const config& record) {
    jsonObjectWriter out;
    out.add("api_key", record.APIKey);
    out.add("paired_at", record.PairedAt);
    out.add("depot", record.Depot);
    // The last three members are written only when set: a zero limit, for example, leaves out
    // "storage_limit_bytes", and decoding, which starts from a blank record, gives zero again.
    if (!record.LastSync.empty()) {
        out.add("last_sync", record.LastSync);
    }
    if (record.StorageUsedBytes != 0) {
        out.add("storage_used_bytes", record.StorageUsedBytes);
    }
    if (record.StorageLimitBytes != 0) {
        out.add("storage_limit_bytes", record.StorageLimitBytes);
    }
    return std::move(out).finish();
}

result<void> saveConfig(const std::string& path, const config& record) {
    auto replaced = replacePrivateFile(path, encodeConfig(record));
    if (!replaced) {
        const std::string_view prefix =
            replaced.error().Step == replaceStep::protect ? "protect config" : "write config";
        return std::unexpected(wrapError(prefix, std::move(replaced.error().Cause)));
    }
    return {};
}

}  // namespace kelvora
