#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scan/scan_paths.h"

namespace kelvora {
namespace {

// What the subdirectories of one directory are told, by one memo kept for that directory, is what
// the whole path tells, for every standing of the failure to the directory and as failures come in.
TEST(firstFailure, comesBeforeChildAgreesWithComesBeforeAsFailuresComeIn) {
    std::mt19937_64 random(20);
    const std::string names[] = {"a", "b", "B", "ab", "\xff", "a b"};
    const auto pick = [&] { return names[random() % std::size(names)]; };
    for (int trial = 0; trial < 200; ++trial) {
        pathNode* root = makeRootNode();
        std::vector<pathNode*> folders{root};
        for (int folder = 0; folder < 12; ++folder) {
            folders.push_back(makeChildNode(folders[random() % folders.size()], pick()));
        }
        firstFailure failures;
        std::vector<failureMemo> memos(folders.size());
        for (int offered = 0; offered < 6; ++offered) {
            std::vector<std::string> where;
            for (std::size_t length = random() % 5; length > 0; --length) {
                where.push_back(pick());
            }
            failures.offer(std::vector<std::string_view>(where.begin(), where.end()), makeError("failed"));
            for (std::size_t index = 0; index < folders.size(); ++index) {
                for (const std::string& name : names) {
                    pathNode* child = makeChildNode(folders[index], name);
                    EXPECT_EQ(failures.comesBeforeChild(folders[index], name, memos[index]),
                              failures.comesBefore(child))
                        << relativePathOf(child, {}, '/') << " against a failure at " << where.size();
                    releaseNode(child);
                }
            }
        }
        for (pathNode* folder : folders) {
            releaseNode(folder);
        }
    }
}

}  // namespace
}  // namespace kelvora
