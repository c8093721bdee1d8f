#include <gtest/gtest.h>

#include <cstdint>

#include "scan/windows_entry_rule.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kelvora {
namespace {

constexpr std::uint32_t k_directory = 0x10;
constexpr std::uint32_t k_archive = 0x20;
constexpr std::uint32_t k_device = 0x40;
constexpr std::uint32_t k_reparse = 0x400;
constexpr std::uint32_t k_offline = 0x1000;
constexpr std::uint32_t k_recallOnOpen = 0x40000;
constexpr std::uint32_t k_recallOnDataAccess = 0x400000;

// Reparse tags as Windows defines them.
constexpr std::uint32_t k_symbolicLink = 0xA000000C;
constexpr std::uint32_t k_mountPoint = 0xA0000003;  // junctions and volume mount points
constexpr std::uint32_t k_deduplicated = 0x80000013;
constexpr std::uint32_t k_cloud = 0x9000001A;   // OneDrive Files On-Demand
constexpr std::uint32_t k_cloud3 = 0x9000301A;  // a cloud tag with flag bits of its own
constexpr std::uint32_t k_cloudF = 0x9000F01A;
constexpr std::uint32_t k_wof = 0x80000017;  // WOF-compressed system files
constexpr std::uint32_t k_projectedFile = 0x9000001C;
constexpr std::uint32_t k_appExecutionLink = 0x8000001B;
constexpr std::uint32_t k_unixSocket = 0x80000023;
constexpr std::uint32_t k_wciLink = 0xA0000027;
constexpr std::uint32_t k_storageSync = 0x8000001E;  // Azure File Sync
constexpr std::uint32_t k_hsm = 0xC0000004;
constexpr std::uint32_t k_hsm2 = 0x80000006;
constexpr std::uint32_t k_sis = 0x80000007;
constexpr std::uint32_t k_wim = 0x80000008;

TEST(windowsEntryRole, directoriesAreEnteredUnlessTheirTagIsANameSurrogate) {
    struct row {
        std::uint32_t Attributes;
        std::uint32_t Tag;
        entryRole Expected;
    };
    // Symbolic links, mount points and k_wciLink have the name-surrogate bit 0x20000000 in their
    // tags: they stand for another place, and entering them could count files twice or go round in
    // a loop. Cloud and deduplicated directories lack the bit and are entered. A reparse point
    // with tag 0 is skipped although that bit is clear. The offline and recall bits change
    // nothing.
    const row rows[] = {
        {k_directory, 0, entryRole::descend},
        {k_directory | k_archive, 0, entryRole::descend},
        // A tag without the reparse-point attribute is left over in the find data and means nothing.
        {k_directory, k_symbolicLink, entryRole::descend},
        {k_directory | k_reparse, k_symbolicLink, entryRole::skip},
        {k_directory | k_reparse, 0, entryRole::skip},
        {k_directory | k_reparse, k_mountPoint, entryRole::skip},
        {k_directory | k_reparse, k_wciLink, entryRole::skip},
        {k_directory | k_reparse, k_cloud, entryRole::descend},
        {k_directory | k_reparse | k_offline, k_cloud3, entryRole::descend},
        {k_directory | k_reparse | k_recallOnDataAccess, k_cloud, entryRole::descend},
        {k_directory | k_reparse, k_deduplicated, entryRole::descend},
    };
    for (const row& r : rows) {
        EXPECT_EQ(windowsEntryRole(r.Attributes, r.Tag), r.Expected) << std::hex << r.Attributes << " " << r.Tag;
    }
}

TEST(windowsEntryRole, filesCountUnlessDevicesOrReparsePointsThatDoNotHoldTheirOwnData) {
    struct row {
        std::uint32_t Attributes;
        std::uint32_t Tag;
        entryRole Expected;
    };
    const row rows[] = {
        {0, 0, entryRole::count},
        {k_archive, 0, entryRole::count},
        {k_archive, k_cloud, entryRole::count},
        {k_reparse, k_deduplicated, entryRole::count},
        {k_reparse, k_symbolicLink, entryRole::skip},
        {k_reparse, k_mountPoint, entryRole::skip},
        // Deduplicated, WOF-compressed and cloud placeholder files are files whose data is kept elsewhere.
        {k_reparse | k_recallOnDataAccess, k_cloud, entryRole::count},
        {k_reparse | k_offline, k_cloud3, entryRole::count},
        {k_reparse, k_cloudF, entryRole::count},
        {k_reparse, k_wof, entryRole::count},
        // Near the cloud tags, but none of them.
        {k_reparse, k_cloud | 0x10000, entryRole::skip},
        {k_reparse, k_cloud | 0x20000000, entryRole::skip},
        {k_reparse, k_projectedFile, entryRole::skip},
        {k_reparse, k_appExecutionLink, entryRole::skip},
        {k_reparse, k_unixSocket, entryRole::skip},
        {k_device, 0, entryRole::skip},
        {k_device | k_reparse, k_deduplicated, entryRole::skip},
        {k_device | k_reparse, k_cloud, entryRole::skip},
    };
    for (const row& r : rows) {
        EXPECT_EQ(windowsEntryRole(r.Attributes, r.Tag), r.Expected) << std::hex << r.Attributes << " " << r.Tag;
    }
}

// A file whose data a storage tier keeps says so in its attributes, whatever its tag; it counts, and is never opened.
TEST(windowsEntryRole, tieredFilesCountByTheirRecallAttributesWhileLinksAndSpecialFilesStaySkipped) {
    struct row {
        std::uint32_t Attributes;
        std::uint32_t Tag;
        entryRole Expected;
    };
    const row rows[] = {
        // Azure File Sync keeps a tiered file so.
        {k_archive | k_reparse | k_offline | k_recallOnDataAccess, k_storageSync, entryRole::count},
        {k_reparse | k_recallOnDataAccess, k_storageSync, entryRole::count},
        {k_reparse | k_offline, k_storageSync, entryRole::count},
        {k_reparse | k_recallOnOpen, k_storageSync, entryRole::count},
        // ProjFS placeholders and the HSM, SIS and WIM family.
        {k_reparse | k_recallOnDataAccess, k_projectedFile, entryRole::count},
        {k_reparse | k_recallOnOpen, k_projectedFile, entryRole::count},
        {k_reparse | k_offline, k_hsm, entryRole::count},
        {k_reparse | k_offline, k_hsm2, entryRole::count},
        {k_reparse | k_recallOnDataAccess, k_sis, entryRole::count},
        {k_reparse | k_recallOnOpen, k_wim, entryRole::count},
        // Without a recall attribute the same tags say nothing of where the data is.
        {k_reparse, k_storageSync, entryRole::skip},
        {k_reparse | k_archive, k_hsm, entryRole::skip},
        {k_reparse, k_wim, entryRole::skip},
        // Name surrogates, app execution aliases and sockets stay special whatever their attributes; so does a
        // missing tag, as Wine reports its links.
        {k_reparse | k_recallOnDataAccess, k_symbolicLink, entryRole::skip},
        {k_reparse | k_offline, k_mountPoint, entryRole::skip},
        {k_reparse | k_recallOnOpen, k_wciLink, entryRole::skip},
        {k_reparse | k_recallOnDataAccess, k_appExecutionLink, entryRole::skip},
        {k_reparse | k_offline, k_unixSocket, entryRole::skip},
        {k_reparse | k_offline | k_recallOnOpen | k_recallOnDataAccess, 0, entryRole::skip},
        {k_device | k_offline, 0, entryRole::skip},
        {k_device | k_reparse | k_recallOnDataAccess, k_storageSync, entryRole::skip},
        // Offline without being a reparse point is a plain file.
        {k_offline, 0, entryRole::count},
        // Folders follow their own rule: entered unless they are name surrogates.
        {k_directory | k_reparse | k_recallOnDataAccess, k_storageSync, entryRole::descend},
        {k_directory | k_reparse | k_offline, k_mountPoint, entryRole::skip},
    };
    for (const row& r : rows) {
        EXPECT_EQ(windowsEntryRole(r.Attributes, r.Tag), r.Expected) << std::hex << r.Attributes << " " << r.Tag;
    }
}

#ifdef _WIN32
// The rule spells the tags out to build everywhere; here they are the Windows headers' own.
TEST(windowsEntryRole, takesTheTagsOfTheWindowsHeaders) {
    const std::uint32_t own[] = {IO_REPARSE_TAG_DEDUP,   IO_REPARSE_TAG_WOF,     IO_REPARSE_TAG_CLOUD,
                                 IO_REPARSE_TAG_CLOUD_1, IO_REPARSE_TAG_CLOUD_7, IO_REPARSE_TAG_CLOUD_F};
    for (const std::uint32_t tag : own) {
        EXPECT_EQ(windowsEntryRole(FILE_ATTRIBUTE_REPARSE_POINT, tag), entryRole::count) << std::hex << tag;
    }
    const std::uint32_t special[] = {IO_REPARSE_TAG_SYMLINK, IO_REPARSE_TAG_MOUNT_POINT, IO_REPARSE_TAG_APPEXECLINK,
                                     IO_REPARSE_TAG_AF_UNIX, IO_REPARSE_TAG_PROJFS,      IO_REPARSE_TAG_HSM};
    for (const std::uint32_t tag : special) {
        EXPECT_EQ(windowsEntryRole(FILE_ATTRIBUTE_REPARSE_POINT, tag), entryRole::skip) << std::hex << tag;
    }
    EXPECT_EQ(windowsEntryRole(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_CLOUD_3),
              entryRole::descend);
    // MinGW's headers lack the recall attributes; FILE_ATTRIBUTE_OFFLINE is there to check against.
    static_assert(FILE_ATTRIBUTE_OFFLINE == k_offline);
    const std::uint32_t tiered[] = {IO_REPARSE_TAG_STORAGE_SYNC, IO_REPARSE_TAG_PROJFS, IO_REPARSE_TAG_HSM,
                                    IO_REPARSE_TAG_HSM2,         IO_REPARSE_TAG_SIS,    IO_REPARSE_TAG_WIM};
    for (const std::uint32_t tag : tiered) {
        EXPECT_EQ(windowsEntryRole(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_OFFLINE, tag), entryRole::count)
            << std::hex << tag;
    }
    const std::uint32_t links[] = {IO_REPARSE_TAG_SYMLINK, IO_REPARSE_TAG_MOUNT_POINT, IO_REPARSE_TAG_APPEXECLINK,
                                   IO_REPARSE_TAG_AF_UNIX};
    for (const std::uint32_t tag : links) {
        EXPECT_EQ(windowsEntryRole(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_OFFLINE, tag), entryRole::skip)
            << std::hex << tag;
    }
}
#endif

}  // namespace
}  // namespace kelvora
