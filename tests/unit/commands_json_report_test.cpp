/*
 * Checks the JSON text of the pairing, status and sync reports against expected values. Most cases
 * pass the text through parsedReport, which looks at the raw bytes before parsing them, since
 * parsing undoes the escapes. The parsed values are then compared whole, so a missing or extra
 * field fails a case, while key order and spacing do not count. Text that is not UTF-8 is expected
 * twice: readable, with U+FFFD for the bad bytes, and exact, under a second key ending in _base64.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "commands/json_report.h"

namespace kelvora {
namespace {

using json = nlohmann::json;

// Equals 2199023255552, the figure written out in the expected reports; the shift needs the 64-bit
// operand, as it goes past a 32-bit int.
constexpr std::int64_t k_twoTiB = std::int64_t{1} << 41;

// The report parsed, after checking that it is one JSON value and a line break and holds no raw control byte.
json parsedReport(const std::string& text) {
    // The checks are EXPECT, not ASSERT, because ASSERT returns without a value and so cannot
    // stand in a function that returns one.
    EXPECT_TRUE(text.ends_with("}\n")) << text;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Where char is signed, a byte from 0x80 up would be negative and fail the comparison with
        // 0x20.
        const auto byte = static_cast<unsigned char>(text[at]);
        EXPECT_TRUE(byte >= 0x20 || byte == '\n') << "raw control byte at " << at << " in " << text;
        EXPECT_NE(byte, 0x7f) << text;
        // UTF-8 writes U+0080 to U+009F as 0xc2 and a byte below 0xa0. The parser takes these and
        // 0x7f unescaped, so only this loop notices them.
        EXPECT_FALSE(byte == 0xc2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xa0)
            << "raw C1 control at " << at << " in " << text;
    }
    // Malformed text, or anything but whitespace after the value, throws here and so fails the
    // calling test.
    return json::parse(text);
}

TEST(base64, encodesByTheStandardAlphabetWithPadding) {
    // The lengths leave 0, 1 or 2 bytes after whole groups of three, which gives no, two or one
    // "=". The last row states its length because a plain literal would end at its leading NUL;
    // its bytes reach both "+" and "/".
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
    };
    for (const auto& [bytes, text] : rows) {
        EXPECT_EQ(base64(bytes), text) << bytes;
    }
}

TEST(notPairedStatusJSON, saysHowToPairAndWhere) {
    EXPECT_EQ(parsedReport(notPairedStatusJSON()), json::parse(R"({"paired": false, "pair_command": "kelvora-sync pair",
                              "site_url": "https://kelvora.example"})"));
}

TEST(statusJSON, givesTheRecordAsStoredWithTheQuotaInEffect) {
    struct row {
        config Record;
        std::int64_t Quota;
        result<std::string> Version;
        const char* Expected;
    };
    // Records are filled by position: key, pairing time, depot, last sync, bytes used, stored
    // quota. The key must not appear in the report, and the quota shown is the one passed beside
    // the record: the first row stores 0 and expects 2199023255552. Empty times and an empty
    // version become null and an empty depot "default", but blanks stay as stored. An error in
    // place of the version means unreachable; an empty version still counts as reachable.
    const row rows[] = {
        {{"k3y", "2026-12-01T10:20:30Z", "default", "", 0, 0},
         k_twoTiB,
         std::string("2.1"),
         R"({"paired": true, "depot": "default", "paired_at": "2026-12-01T10:20:30Z", "last_sync": null,
             "storage_used_bytes": 0, "storage_quota_bytes": 2199023255552, "api": "reachable",
             "service_version": "2.1"})"},
        {{"k3y", "", "", "", 0, 0},
         k_twoTiB,
         std::string(),
         R"({"paired": true, "depot": "default", "paired_at": null, "last_sync": null, "storage_used_bytes": 0,
             "storage_quota_bytes": 2199023255552, "api": "reachable", "service_version": null})"},
        {{" k3y ", " x ", " ", "2026-12-02T00:00:00Z", -5, -1},
         -1,
         std::unexpected(makeError("no answer")),
         R"({"paired": true, "depot": " ", "paired_at": " x ", "last_sync": "2026-12-02T00:00:00Z",
             "storage_used_bytes": -5, "storage_quota_bytes": -1, "api": "unreachable", "service_version": null})"},
        {{"k", "2026", "t\x1b[2J\r\n\"\\", "\x7f\xc2\x9b", INT64_MAX, INT64_MIN},
         INT64_MIN,
         std::string("2.1\x07\xc2\x85"),
         R"({"paired": true, "depot": "t\u001b[2J\r\n\"\\", "paired_at": "2026", "last_sync": "\u007f\u009b",
             "storage_used_bytes": 9223372036854775807, "storage_quota_bytes": -9223372036854775808,
             "api": "reachable", "service_version": "2.1\u0007\u0085"})"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(parsedReport(statusJSON(r.Record, r.Quota, r.Version)), json::parse(r.Expected)) << r.Expected;
    }
}

TEST(statusJSON, givesTextThatIsNotUTF8AlsoInBase64) {
    // Each bad byte becomes one U+FFFD: the cut-off sequence e2 82 gives two, the lone ff one. The
    // empty last sync stays null and gets no base64 key.
    const config record{"k", "2026\xff", "d\xe2\x82", "", 0, 0};
    EXPECT_EQ(parsedReport(statusJSON(record, k_twoTiB, std::string("\xc0\xaf"))),
              json::parse("{\"paired\": true, \"depot\": \"d\xef\xbf\xbd\xef\xbf\xbd\", \"depot_base64\": \"ZOKC\","
                          "\"paired_at\": \"2026\xef\xbf\xbd\", \"paired_at_base64\": \"MjAyNv8=\","
                          "\"last_sync\": null, \"storage_used_bytes\": 0, \"storage_quota_bytes\": 2199023255552,"
                          "\"api\": \"reachable\", \"service_version\": \"\xef\xbf\xbd\xef\xbf\xbd\","
                          "\"service_version_base64\": \"wK8=\"}"));
}

// Moving a field or changing the indentation fails here alone among the status cases, as this one
// compares the string itself.
TEST(statusJSON, keepsTheOrderOfTheTextReportAndItsLayout) {
    EXPECT_EQ(statusJSON({"k", "2026-12-02T09:30:00Z", "", "", 0, 0}, k_twoTiB, std::string("2.1")),
              "{\n"
              "  \"paired\": true,\n"
              "  \"depot\": \"default\",\n"
              "  \"paired_at\": \"2026-12-02T09:30:00Z\",\n"
              "  \"last_sync\": null,\n"
              "  \"storage_used_bytes\": 0,\n"
              "  \"storage_quota_bytes\": 2199023255552,\n"
              "  \"api\": \"reachable\",\n"
              "  \"service_version\": \"2.1\"\n"
              "}\n");
}

// Takes the numbers as given: nothing adds up or sorts `largest`, so each caller keeps the total
// and the order consistent.
scanTally tallyOf(std::int64_t files, std::int64_t total, std::vector<fileEntry> largest) {
    scanTally tally;
    tally.Files = files;
    tally.TotalBytes = total;
    tally.Largest = std::move(largest);
    return tally;
}

TEST(syncJSON, givesEachSessionOutcomeAsOneWord) {
    // A fragment without braces that ends in a comma; each row's Outcome completes the object.
    const std::string report = R"("folder": "/srv/media", "file_count": 2, "total_bytes": 3072,
        "largest_files": [{"path": "b/big", "size_bytes": 2048}, {"path": "a", "size_bytes": 1024}],
        "uploaded": false, )";
    const scanTally tally = tallyOf(2, 3072, {{"b/big", 2048}, {"a", 1024}});
    struct row {
        // Three states: nullopt when there is no pairing, an error when no answer came, otherwise
        // the HTTP status.
        std::optional<result<int>> Session;
        std::string Outcome;
    };
    // Only 401 reads as a refusal; 403 is unexpected, like 500, and those two carry their code.
    const row rows[] = {
        {result<int>(200), R"("session": "granted")"},
        {result<int>(401), R"("session": "refused", "pricing_url": "https://kelvora.example/pricing.html")"},
        {result<int>(403), R"("session": "unexpected", "status_code": 403)"},
        {result<int>(500), R"("session": "unexpected", "status_code": 500)"},
        {result<int>(std::unexpected(makeError("no answer"))), R"("session": "unreachable")"},
        {std::nullopt, R"("session": "not_paired", "pair_command": "kelvora-sync pair")"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(parsedReport(syncJSON("/srv/media", tally, r.Session)), json::parse("{" + report + r.Outcome + "}"))
            << r.Outcome;
    }
}

TEST(syncJSON, givesNamesExactly) {
    struct row {
        std::string Folder;
        fileEntry Entry;
        const char* Expected;
    };
    // Valid UTF-8 stays as it is: U+212A in the first row is not folded into a plain K. The pair
    // c2 9b is a valid character and is only escaped, while a lone 9b is replaced and adds the
    // base64 key. The literal is split after \x9b because the hex escape would otherwise take in
    // the digits 31.
    const row rows[] = {
        {"/srv/caf\xc3\xa9",
         {"\xe2\x84\xaa/\xf0\x9f\x94\x91", 1},
         "{\"folder\": \"/srv/caf\xc3\xa9\", \"path\": \"\xe2\x84\xaa/\xf0\x9f\x94\x91\"}"},
        {"/t\x1b[31m",
         {"forged\nFiles: 999\t\"q\"\\", 1},
         R"({"folder": "/t\u001b[31m", "path": "forged\nFiles: 999\t\"q\"\\"})"},
        {"/r", {std::string("nul\0-\x7f-\xc2\x9b", 9), 1}, R"({"folder": "/r", "path": "nul\u0000-\u007f-\u009b"})"},
        {"/raw-\x9b\xff",
         {"c1-\xc2\x9b"
          "31m-\x80",
          1},
         "{\"folder\": \"/raw-\xef\xbf\xbd\xef\xbf\xbd\", \"folder_base64\": \"L3Jhdy2b/w==\","
         "\"path\": \"c1-\\u009b31m-\xef\xbf\xbd\", \"path_base64\": \"YzEtwpszMW0tgA==\"}"},
        {"C:\\Users\\ada\\Media",
         {"photos\\beach.jpg", 1},
         R"({"folder": "C:\\Users\\ada\\Media", "path": "photos\\beach.jpg"})"},
    };
    for (const row& r : rows) {
        const json report = parsedReport(syncJSON(r.Folder, tallyOf(1, 1, {r.Entry}), std::nullopt));
        json names = json::parse(r.Expected);
        json shown = {{"folder", report["folder"]}, {"path", report["largest_files"][0]["path"]}};
        // The key is copied only if present, as operator[] on a const json must not be given a
        // missing one; an unexpected key then shows up as a difference.
        if (report.contains("folder_base64")) {
            shown["folder_base64"] = report["folder_base64"];
        }
        if (report["largest_files"][0].contains("path_base64")) {
            shown["path_base64"] = report["largest_files"][0]["path_base64"];
        }
        EXPECT_EQ(shown, names) << r.Expected;
    }
}

TEST(syncJSON, givesAnEmptyListForAnEmptyFolder) {
    // An empty scan must list [] rather than null, and its session is still reported.
    EXPECT_EQ(parsedReport(syncJSON("/empty", scanTally{}, result<int>(200))),
              json::parse(R"({"folder": "/empty", "file_count": 0, "total_bytes": 0, "largest_files": [],
                              "uploaded": false, "session": "granted"})"));
}

}  // namespace
}  // namespace kelvora
