#include "store/config.h"

#include <array>
#include <charconv>

#include <utf8proc.h>

#include "store/json_members.h"
#include "store/private_files.h"

namespace kelvora {
namespace {

constexpr std::string_view k_directoryName = ".kelvora";
constexpr std::string_view k_fileName = "config.json";
// Far beyond any pairing file; keeps a stray huge file from being read into memory.
constexpr std::size_t k_largestConfigFile = 1024 * 1024;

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

void appendUnicodeEscape(std::string& out, unsigned codepoint) {
    constexpr std::string_view k_digits = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += k_digits[(codepoint >> shift) & 0xfU];
    }
}

void appendString(std::string& out, std::string_view text) {
    out += '"';
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t codepoint = 0;
        const auto length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &codepoint);
        if (length <= 0) {
            out += "\xef\xbf\xbd";
            ++at;
            continue;
        }
        switch (codepoint) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '<':
            case '>':
            case '&':
            case 0x2028:
            case 0x2029:
                appendUnicodeEscape(out, static_cast<unsigned>(codepoint));
                break;
            default:
                if (codepoint < 0x20) {
                    appendUnicodeEscape(out, static_cast<unsigned>(codepoint));
                } else {
                    out.append(text.substr(at, static_cast<std::size_t>(length)));
                }
        }
        at += static_cast<std::size_t>(length);
    }
    out += '"';
}

void startMember(std::string& out, std::string_view key) {
    out += out.back() == '\n' ? "  " : ",\n  ";
    appendString(out, key);
    out += ": ";
}

void appendMember(std::string& out, std::string_view key, std::string_view text) {
    startMember(out, key);
    appendString(out, text);
}

void appendMember(std::string& out, std::string_view key, std::int64_t number) {
    std::array<char, 24> digits{};
    const auto converted = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    startMember(out, key);
    out.append(digits.data(), converted.ptr);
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
    const auto path = configPath(createDirectory::no);
    if (!path) {
        return std::unexpected(path.error());
    }
    auto contents = readWholeFile(*path, k_largestConfigFile);
    if (!contents) {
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
    if (auto decoded = decodeMembers(text, configMembers(record)); !decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    return record;
}

std::string encodeConfig(const config& record) {
    std::string out = "{\n";
    appendMember(out, "api_key", record.APIKey);
    appendMember(out, "paired_at", record.PairedAt);
    appendMember(out, "depot", record.Depot);
    if (!record.LastSync.empty()) {
        appendMember(out, "last_sync", record.LastSync);
    }
    if (record.StorageUsedBytes != 0) {
        appendMember(out, "storage_used_bytes", record.StorageUsedBytes);
    }
    if (record.StorageLimitBytes != 0) {
        appendMember(out, "storage_limit_bytes", record.StorageLimitBytes);
    }
    out += "\n}\n";
    return out;
}

result<void> saveConfig(const std::string& path, const config& record) {
    auto replaced = replacePrivateFile(path, encodeConfig(record));
    if (!replaced) {
        const std::string_view prefix =
            replaced.error().step == replaceStep::protect ? "protect config" : "write config";
        return std::unexpected(wrapError(prefix, std::move(replaced.error().cause)));
    }
    return {};
}

}  // namespace kelvora
