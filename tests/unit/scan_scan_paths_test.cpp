#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scan/scan_paths.h"

namespace kelvora {
namespace {

// Names that sort apart by bytes, by case and by length, one not UTF-8 among them.
const std::string k_names[] = {"a", "b", "B", "ab", "\xff", "a b"};

std::string pickName(std::mt19937_64& random) { return k_names[random() % std::size(k_names)]; }

// The root and `count` folders below it, each below one made before, with names from k_names; one hold each.
std::vector<pathNode*> randomFolders(std::mt19937_64& random, int count) {
    std::vector<pathNode*> folders{makeRootNode()};
    for (; count > 0; --count) {
        folders.push_back(makeChildNode(folders[random() % folders.size()], pickName(random)));
    }
    return folders;
}

// What the subdirectories of one directory are told, by one memo kept for that directory, is what
// the whole path tells, for every standing of the failure to the directory and as failures come in.
TEST(firstFailure, comesBeforeChildAgreesWithComesBeforeAsFailuresComeIn) {
    std::mt19937_64 random(20);
    const auto pick = [&] { return pickName(random); };
    for (int trial = 0; trial < 200; ++trial) {
        const std::vector<pathNode*> folders = randomFolders(random, 12);
        firstFailure failures;
        std::vector<failureMemo> memos(folders.size());
        for (int offered = 0; offered < 6; ++offered) {
            std::vector<std::string> where;
            for (std::size_t length = random() % 5; length > 0; --length) {
                where.push_back(pick());
            }
            failures.offer(std::vector<std::string_view>(where.begin(), where.end()), makeError("failed"));
            for (std::size_t index = 0; index < folders.size(); ++index) {
                for (const std::string& name : k_names) {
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

// Failures offered entry by entry, unworded, end in the failure that offering each with its wording keeps, for
// entries of one folder and of several, however they come in; each is worded only once asked for.
TEST(firstFailure, entriesOfferedUnwordedKeepWhatWordedOffersKeep) {
    std::mt19937_64 random(21);
    const auto pick = [&] { return pickName(random); };
    for (int trial = 0; trial < 200; ++trial) {
        const std::vector<pathNode*> folders = randomFolders(random, 6);
        firstFailure worded;
        firstFailure unworded;
        std::vector<failureMemo> memos(folders.size());
        int wordings = 0;
        const failureWording wording = [&wordings](const pathNode* node, std::string_view last) {
            ++wordings;
            return makeError(relativePathOf(node, last, '/'));
        };
        for (int offered = 0; offered < 12; ++offered) {
            const std::size_t index = random() % folders.size();
            const std::string name = pick();
            if (random() % 4 == 0) {
                // A failure of a folder itself, which the walk words at once.
                worded.offer(folders[index], {}, makeError(relativePathOf(folders[index], {}, '/')));
                unworded.offer(folders[index], {}, makeError(relativePathOf(folders[index], {}, '/')));
            } else {
                worded.offer(folders[index], name, makeError(relativePathOf(folders[index], name, '/')));
                unworded.offerEntry(folders[index], name, memos[index], wording);
            }
        }
        EXPECT_EQ(wordings, 0);
        EXPECT_EQ(unworded.failure().Message, worded.failure().Message) << trial;
        EXPECT_LE(wordings, 1);
        for (pathNode* folder : folders) {
            releaseNode(folder);
        }
    }
}

// The failing entries of one listing deep down cost their names, not their depth: none is worded, and the one kept
// is the first by name.
TEST(firstFailure, keepsTheFirstFailingEntryOfADeepFolderUnworded) {
    pathNode* folder = makeRootNode();
    for (int level = 0; level < 4000; ++level) {
        pathNode* child = makeChildNode(folder, "d");
        releaseNode(folder);
        folder = child;
    }
    firstFailure failures;
    failureMemo memo;
    int wordings = 0;
    const failureWording wording = [&wordings](const pathNode*, std::string_view last) {
        ++wordings;
        return makeError(std::string(last));
    };
    for (int entry = 100000; entry > 0; --entry) {
        std::string name = "f";
        name += std::to_string(entry);
        failures.offerEntry(folder, name, memo, wording);
    }
    EXPECT_EQ(wordings, 0);
    EXPECT_EQ(failures.failure().Message, "f1");
    releaseNode(folder);
}

}  // namespace
}  // namespace kelvora
