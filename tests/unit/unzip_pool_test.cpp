// The orderings that only the extraction's worker threads can get wrong.
// The extraction on one thread is the reference: with workers, the same pack
// must give the same error, the same tree and the same last report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cmd/tavrine-desktop/appdir.h"
#include "install/extract_pool.h"
#include "install/unzip.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/tempdir.h"
#include "tests/unit/tree_snapshot.h"
#include "tests/unit/zip_writer.h"

namespace {

namespace fs = std::filesystem;

const bool windows = pathSeparator == '\\';
constexpr uint64_t huge = 24u << 20;  // zeros: cheap to pack, slow enough to write

struct outcome {
    std::string error;
    std::set<std::string> tree;
    std::optional<std::string> progress;
    bool operator==(const outcome&) const = default;
};

std::vector<zipWriterEntry> smallFiles(const std::string& folder, size_t count, const std::string& content = "s") {
    std::vector<zipWriterEntry> entries;
    for (size_t i = 0; i < count; ++i) entries.push_back({.name = folder + std::to_string(i), .content = content});
    return entries;
}

std::vector<zipWriterEntry> concat(std::initializer_list<std::vector<zipWriterEntry>> parts) {
    std::vector<zipWriterEntry> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// On success, the same in every respect. On failure, the same error and
// last report, and everything one thread left is there; entries after the
// failing one that workers had started before it failed may be there too.
void expectSame(const outcome& many, const outcome& one, const char* what) {
    if (one.error.empty()) {
        EXPECT_EQ(many, one) << what;
        return;
    }
    EXPECT_EQ(many.error, one.error) << what;
    EXPECT_EQ(many.progress, one.progress) << what;
    EXPECT_TRUE(std::includes(many.tree.begin(), many.tree.end(), one.tree.begin(), one.tree.end())) << what;
}

size_t filesBelow(const std::string& dir) {
    size_t count = 0;
    for (const auto& e : fs::recursive_directory_iterator(fs::u8path(dir))) count += e.is_regular_file();
    return count;
}

struct unzipPoolFixture : ::testing::Test {
    std::string work = makeTempDir();
    std::string pack = joinPath(work, "pack.zip");
    std::string target = joinPath(work, "target");
    progress p;

    void SetUp() override { p.file = joinPath(work, "progress.txt"); }
    void TearDown() override { removeTree(target); }

    outcome extract(unsigned workers) {
        removeFile(p.file);
        p.shown.clear();  // a fresh window, which shows every report
        Status s = unzip(pack, target, p, workers);
        Result<std::string> shown = readWholeFile(p.file);
        return {s.ok() ? "" : s.error().text, pathExists(target) ? treeSnapshot(target) : std::set<std::string>{},
                shown ? std::optional(*shown) : std::nullopt};
    }
};

TEST_F(unzipPoolFixture, sameOutcomeAsOnOneThread) {
    struct poolCase {
        const char* what;
        std::vector<zipWriterEntry> entries;
        std::string error;  // what one thread gives, checked too
    };
    const std::vector<poolCase> cases = {
        {"two failing entries far apart: a slow one first, a quick one 1,000 entries later",
         concat({{{.name = "slow", .zeros = huge, .crc = 1}}, smallFiles("a/", 1000), {{.name = "quick", .content = "q", .crc = 1}}}),
         "zip: CRC-32 mismatch in slow"},
        {"a slow failing entry, then a bad path far later",
         concat({{{.name = "slow", .zeros = huge, .crc = 1}}, smallFiles("a/", 1000), {{.name = "../out", .content = "x"}}}),
         "zip: CRC-32 mismatch in slow"},
        {"an entry that cannot be opened between good ones, a failing one later",
         concat({smallFiles("a/", 300), {{.name = "m", .content = "m", .method = 12}}, smallFiles("b/", 300),
                 {{.name = "late", .content = "l", .crc = 1}}}),
         "zip: unsupported compression method 12 in m"},
        {"duplicates spread across workers: the last round remains",
         concat({smallFiles("d/", 200, "first"), smallFiles("d/", 200, "second"), smallFiles("d/", 200, "third")}), ""},
        {"a slow entry, then a small one of the same name",
         {{.name = "same", .zeros = huge}, {.name = "same", .content = "small"}}, ""},
        {"names that differ in case only", {{.name = "case", .zeros = huge}, {.name = "CASE", .content = "upper"}}, ""},
        {"a slow file, then entries that need a directory in its place",
         concat({{{.name = "x", .zeros = huge}}, {{.name = "x/y", .content = "y"}}}), "?"},
        {"a slow file, then a directory entry of its name",
         {{.name = "x", .zeros = huge}, {.name = "x/"}, {.name = "z", .content = "z"}}, ""},
    };
    for (const poolCase& c : cases) {
        ASSERT_TRUE(writeWholeFile(pack, zipBytes(c.entries)).ok());
        const outcome one = extract(0);
        if (c.error != "?") {
            EXPECT_EQ(one.error, c.error) << c.what;
        } else {
            EXPECT_NE(one.error, "") << c.what;
        }
        expectSame(extract(extractionWorkers()), one, c.what);
        expectSame(extract(4), one, c.what);
    }
}

// The workers start no entry once one has failed: of thousands after a
// failing entry, few have their file made.
TEST_F(unzipPoolFixture, aFailureStopsTheEntriesAfterIt) {
    const std::vector<zipWriterEntry> after = smallFiles("after/", 3000);
    struct stopCase {
        const char* what;
        zipWriterEntry failing;
        std::string error;
    };
    const std::vector<stopCase> cases = {
        {"checksum", {.name = "bad", .content = "b", .crc = 1}, "zip: CRC-32 mismatch in bad"},
        {"method", {.name = "bad", .content = "b", .method = 12}, "zip: unsupported compression method 12 in bad"},
        {"path", {.name = "../bad", .content = "b"}, "bad path in pack"},
    };
    for (const stopCase& c : cases) {
        ASSERT_TRUE(writeWholeFile(pack, zipBytes(concat({{c.failing}, after}))).ok());
        EXPECT_EQ(extract(extractionWorkers()).error, c.error) << c.what;
        const size_t made = pathExists(target) ? filesBelow(target) : 0;
        EXPECT_LT(made, after.size() / 10) << c.what;
    }
}

// One worker writes the huge entry while the others go on: the last small
// file after it is made while the huge one is still being written.
TEST_F(unzipPoolFixture, aHugeEntryDoesNotHoldUpTheOthers) {
    ASSERT_TRUE(writeWholeFile(pack, zipBytes(concat({{{.name = "huge", .zeros = 4 * huge}}, smallFiles("s/", 100)}))).ok());
    const fs::path hugeFile = fs::u8path(target) / "huge";
    const fs::path lastSmall = fs::u8path(target) / "s" / "99";
    std::atomic<bool> ended = false;
    std::optional<uintmax_t> hugeWhenLastMade;
    std::thread watcher([&] {
        std::error_code ec;
        while (!ended && !hugeWhenLastMade) {
            if (fs::exists(lastSmall, ec)) hugeWhenLastMade = fs::file_size(hugeFile, ec);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const outcome done = extract(extractionWorkers());
    ended = true;
    watcher.join();
    EXPECT_EQ(done.progress, "100|" + std::string(french() ? "Installation" : "Installing"));
    EXPECT_EQ(fs::file_size(hugeFile), 4 * huge);
    ASSERT_TRUE(hugeWhenLastMade.has_value());
    EXPECT_LT(*hugeWhenLastMade, 4 * huge);
}

}  // namespace
