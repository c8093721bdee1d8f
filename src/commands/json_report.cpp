#include "commands/json_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

#include "base/build_values.h"
#include "base/text.h"

namespace kelvora {
namespace {

// Members stay in the order they are added, which is the order of the text report.
using json = nlohmann::ordered_json;

constexpr std::string_view k_pairCommand = "kelvora-sync pair";

// A JSON text holds only valid UTF-8, so a text that is not is given with U+FFFD for each byte that does not
// belong, and with its exact bytes in base64 beside it, under the same name with "_base64" added.
void setText(json& object, const std::string& name, std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    bool exact = true;
    for (std::size_t at = 0; at < text.size();) {
        const utf8Step step = stepUTF8(text, at);
        if (step.valid()) {
            valid.append(text.substr(at, step.Length));
        } else {
            valid += "\xef\xbf\xbd";
            exact = false;
        }
        at += step.Length;
    }
    object[name] = std::move(valid);
    if (!exact) {
        object[name + "_base64"] = base64(text);
    }
}

void setTextOrNull(json& object, const std::string& name, std::string_view text) {
    if (text.empty()) {
        object[name] = nullptr;
    } else {
        setText(object, name, text);
    }
}

bool isDeleteOrC1(std::int32_t codepoint) { return codepoint == 0x7f || (codepoint >= 0x80 && codepoint <= 0x9f); }

// The library escapes the C0 controls, which JSON requires; DEL and the C1 controls may stand as they are in JSON,
// but a terminal acts on them, so they are escaped too. In the library's output they can only be inside strings.
std::string reportText(const json& report) {
    const std::string dumped = report.dump(2, ' ', false, json::error_handler_t::replace);
    std::string text;
    text.reserve(dumped.size() + 1);
    for (std::size_t at = 0; at < dumped.size();) {
        const utf8Step step = stepUTF8(dumped, at);
        if (step.valid() && isDeleteOrC1(step.Codepoint)) {
            text += "\\u00";
            appendHex(text, static_cast<std::uint32_t>(step.Codepoint), 2);
        } else {
            text.append(dumped, at, step.Length);
        }
        at += step.Length;
    }
    text += '\n';
    return text;
}

}  // namespace

std::string base64(std::string_view bytes) {
    constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t taken = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t index = 0; index < 3; ++index) {
            const auto byte = index < taken ? static_cast<unsigned char>(bytes[at + index]) : 0U;
            group = group << 8U | byte;
        }
        for (std::size_t index = 0; index < 4; ++index) {
            text += index <= taken ? k_alphabet[group >> (18 - 6 * index) & 0x3fU] : '=';
        }
    }
    return text;
}

std::string notPairedStatusJSON() {
    json report;
    report["paired"] = false;
    report["pair_command"] = k_pairCommand;
    report["site_url"] = k_siteURL;
    return reportText(report);
}

std::string statusJSON(const config& record, std::int64_t quotaBytes, const result<std::string>& version) {
    json report;
    report["paired"] = true;
    setText(report, "depot", record.Depot.empty() ? std::string_view("default") : record.Depot);
    setTextOrNull(report, "paired_at", record.PairedAt);
    setTextOrNull(report, "last_sync", record.LastSync);
    report["storage_used_bytes"] = record.StorageUsedBytes;
    report["storage_quota_bytes"] = quotaBytes;
    report["api"] = version ? "reachable" : "unreachable";
    setTextOrNull(report, "service_version", version ? std::string_view(*version) : std::string_view());
    return reportText(report);
}

std::string syncJSON(std::string_view folder, const scanTally& tally, const std::optional<result<int>>& session) {
    json report;
    setText(report, "folder", folder);
    report["file_count"] = tally.Files;
    report["total_bytes"] = tally.TotalBytes;
    json largest = json::array();
    for (const fileEntry& entry : tally.Largest) {
        json file;
        setText(file, "path", entry.Path);
        file["size_bytes"] = entry.Size;
        largest.push_back(std::move(file));
    }
    report["largest_files"] = std::move(largest);
    report["uploaded"] = false;
    if (!session) {
        report["session"] = "not_paired";
        report["pair_command"] = k_pairCommand;
    } else if (!*session) {
        report["session"] = "unreachable";
    } else if (**session == 200) {
        report["session"] = "granted";
    } else if (**session == 401) {
        report["session"] = "refused";
        report["pricing_url"] = std::string(k_siteURL) + "/pricing.html";
    } else {
        report["session"] = "unexpected";
        report["status_code"] = **session;
    }
    return reportText(report);
}

}  // namespace kelvora
