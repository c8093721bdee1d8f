// The pairing-file reader and writer: a rejected text sets no field, a decoded record survives writing
// and reading again unchanged, and any record (whatever bytes its texts hold) is written as a file that
// reads back with only its invalid UTF-8 replaced.

#include <array>
#include <cstring>

#include "fuzz_checks.h"
#include "store/config.h"
#include "store/json_members.h"

namespace {

using fuzzing::check;

// Fuzzes the pairing-file reader and writer against an independent JSON scan from readJsonShape.
// The entry point uses the input twice: as file text, which must be rejected without side effects
// or decode to a record that round-trips, and as raw bytes for a made-up record. Both uses end in
// checkWrittenForm, which fixes the layout of the output. A failed check aborts, so later lines
// may dereference a result that was just checked.
constexpr std::string_view k_sentinelText = "\x01untouched";
constexpr std::int64_t k_sentinelCount = 0x5a5a5a5a5a5a5a5a;

void checkWrittenForm(const kelvora::config& record, const std::string& text) {
    check(fuzzing::isValidUtf8(text), "written file is not valid UTF-8");
    const fuzzing::jsonShape shape = fuzzing::readJsonShape(text);
    check(shape.Valid && shape.Top == '{' && !shape.LoneSurrogate, "written file is not one JSON object");
    check(text.starts_with("{\n  \"api_key\": \"") && text.ends_with("\n}\n"), "written layout");
    std::size_t lines = 0;
    // A raw newline inside a string would already have failed the JSON scan, so each newline
    // counted here belongs to the layout.
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
        check(c != '<' && c != '>' && c != '&', "<, > or & written as they are");
        check(static_cast<unsigned char>(c) >= 0x20 || c == '\n', "control character written as it is");
    }
    check(text.find("\xe2\x80\xa8") == std::string::npos && text.find("\xe2\x80\xa9") == std::string::npos,
          "line or paragraph separator written as it is");
    // The 5 newlines end the two brace lines and the three members that are always written; a
    // record with all three optional members set gives 8.
    const std::size_t expected = 5 + (record.LastSync.empty() ? 0 : 1) + (record.StorageUsedBytes == 0 ? 0 : 1) +
                                 (record.StorageLimitBytes == 0 ? 0 : 1);
    check(lines == expected, "one member per line, optional members left out when empty or zero");
}

// Compares with the record itself, so its texts must already be valid UTF-8; the entry point
// checks that first.
void checkRoundTrip(const kelvora::config& record) {
    const std::string written = kelvora::encodeConfig(record);
    checkWrittenForm(record, written);
    const auto reread = kelvora::decodeConfig(written);
    check(reread.has_value(), "a written record does not read back");
    check(*reread == record, "a written record reads back different");
    check(kelvora::encodeConfig(*reread) == written, "writing a read-back record gives another text");
}

// Only text that is not one JSON value must leave the sentinels alone. Valid JSON that
// decodeMembers refuses, for whatever reason, is not held to that here.
void checkRejectedTextSetsNothing(std::string_view text, const fuzzing::jsonShape& shape) {
    std::string key(k_sentinelText);
    std::string depot(k_sentinelText);
    std::int64_t used = k_sentinelCount;
    const std::array<kelvora::jsonMember, 3> members{
        kelvora::jsonMember{"api_key", &key},
        kelvora::jsonMember{"depot", &depot},
        kelvora::jsonMember{"storage_used_bytes", &used},
    };
    const auto outcome = kelvora::decodeMembers(text, members);
    if (!shape.Valid) {
        check(!outcome, "text that is not one JSON value was accepted");
        check(key == k_sentinelText && depot == k_sentinelText && used == k_sentinelCount,
              "text that is not one JSON value set a field");
    }
    if (outcome) {
        check(shape.Top == '{' || shape.Top == 'n', "a value other than an object or null was accepted");
    }
}

// Any bytes as the record's texts: the writer must still produce a file that reads back.
void checkArbitraryRecord(std::string_view input) {
    kelvora::config record;
    // The last text takes the remainder: 10 bytes split into 2, 2, 2 and 4. A cut can fall inside
    // a multi-byte character, so even valid input can yield invalid texts.
    const std::size_t quarter = input.size() / 4;
    record.APIKey = std::string(input.substr(0, quarter));
    record.PairedAt = std::string(input.substr(quarter, quarter));
    record.Depot = std::string(input.substr(2 * quarter, quarter));
    record.LastSync = std::string(input.substr(3 * quarter));
    // The counts reuse bytes of the texts. Short input fills only part of the first count, and the
    // second is set only from 9 bytes on, where the two share 7 bytes.
    std::memcpy(&record.StorageUsedBytes, input.data(), std::min(input.size(), sizeof(std::int64_t)));
    if (input.size() > sizeof(std::int64_t)) {
        std::memcpy(&record.StorageLimitBytes, input.data() + input.size() - sizeof(std::int64_t),
                    sizeof(std::int64_t));
    }

    const std::string written = kelvora::encodeConfig(record);
    // Replacement never empties a text, so LastSync is present or left out exactly as in the
    // original record.
    kelvora::config expected = record;
    expected.APIKey = fuzzing::replaceInvalidUtf8(record.APIKey);
    expected.PairedAt = fuzzing::replaceInvalidUtf8(record.PairedAt);
    expected.Depot = fuzzing::replaceInvalidUtf8(record.Depot);
    expected.LastSync = fuzzing::replaceInvalidUtf8(record.LastSync);
    checkWrittenForm(expected, written);
    const auto reread = kelvora::decodeConfig(written);
    check(reread.has_value(), "a record with arbitrary bytes does not read back");
    check(*reread == expected, "a record reads back other than with invalid UTF-8 replaced");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzzing::asText(data, size);
    const fuzzing::jsonShape shape = fuzzing::readJsonShape(text);
    checkRejectedTextSetsNothing(text, shape);

    const auto decoded = kelvora::decodeConfig(text);
    if (!shape.Valid) {
        check(!decoded, "the pairing file reader accepted text that is not one JSON value");
    }
    if (decoded) {
        check(fuzzing::isValidUtf8(decoded->APIKey) && fuzzing::isValidUtf8(decoded->PairedAt) &&
                  fuzzing::isValidUtf8(decoded->Depot) && fuzzing::isValidUtf8(decoded->LastSync),
              "a decoded text is not valid UTF-8");
        checkRoundTrip(*decoded);
    }
    // Runs for every input, including text that the reader rejected.
    checkArbitraryRecord(text);
    return 0;
}
