// The installation's renames when something holds a directory, and its
// disk-space checks when the free space cannot be known.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/syserror.h"
#include "tests/unit/recorder.h"
#include "tests/unit/install_fixture.h"

namespace {

using namespace std::chrono_literals;

class EnsureGameTest : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        useBase(tmp.path());
        publish({{.name = "game.exe", .content = "new game"},
                 {.name = "data/level.bin", .content = randomBytes(64 * 1024, 3)}});
    }
    bool newInstallationIn(const std::string& dir) const {
        return installedVersion(dir) == "2" && content(joinPath(dir, "game.exe")) == "new game";
    }
};

struct heldCase {
    const char* name;
    const char* renamed;  // the directory the seam reports held: "game" moves aside, "game.new" moves in
    std::chrono::milliseconds held;
    unsigned long code;
};

// Windows refuses to rename a directory while a file inside is open (a
// scanner's), which Wine does not reproduce: the seam gives that error.
TEST_F(EnsureGameTest, SwapWaitsAMomentForAHeldDirectory) {
    const auto forGood = std::chrono::milliseconds(std::chrono::hours(1));
    const heldCase cases[] = {
        {"old installation held a moment", "game", 300ms, heldFileError},
        {"new installation held a moment", "game.new", 300ms, heldFileError},
        {"old installation held for good", "game", forGood, heldFileError},
        {"another failure", "game", forGood, missingFileError},
    };
    for (const heldCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(removeTree(data).ok());
        installOld();
        const std::string held = joinPath(data, c.renamed);
        const auto until = monoNow() + c.held;
        int attempts = 0;
        setFileFaults([&](fileOperation op, std::string_view path) -> unsigned long {
            if (op != fileOperation::rename || path != held) return 0;
            ++attempts;
            return monoNow() < until ? c.code : 0;
        });
        Result<std::string> done = install();
        setFileFaults({});

        const bool busy = c.code == heldFileError && waitsForHeldFiles;
        EXPECT_EQ(attempts > 1, busy) << attempts << " attempts";
        if (busy && c.held < forGood) {
            ASSERT_TRUE(done.ok()) << done.error().text;
            EXPECT_TRUE(newInstallationIn(game()));
            continue;
        }
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().text, systemError(c.code).text);
        EXPECT_TRUE(newInstallationIn(game() + ".new"));
        if (c.renamed == std::string("game")) {
            EXPECT_TRUE(oldInstallationWhole());
        } else {
            EXPECT_EQ(installedVersion(game() + ".old"), "1");
        }
    }
}

TEST_F(EnsureGameTest, FreeSpaceThatCannotBeQueriedLetsTheInstallationGoOn) {
    installOld();
    int queries = 0;
    setFileFaults([&](fileOperation op, std::string_view) -> unsigned long {
        if (op != fileOperation::freeSpace) return 0;
        ++queries;
        return missingFileError;
    });
    Result<std::string> done = install();
    ASSERT_TRUE(done.ok()) << done.error().text;
    EXPECT_EQ(queries, 2);  // before the download and before the extraction
    EXPECT_TRUE(newInstallationIn(game()));
}

struct lockCase {
    const char* name;
    const char* held;  // in the data directory
    std::chrono::milliseconds time;
    bool installed;
};

// Another process (a scanner) holds the partial file, or a pack left by an
// earlier run, while the download moves the one onto the other: a moment is
// waited out; past the bound the error is the one a single attempt gives.
TEST_F(EnsureGameTest, DownloadWaitsAMomentForAHeldPackFile) {
    if (!waitsForHeldFiles) GTEST_SKIP() << "only Windows keeps an open file from being renamed";
    const lockCase cases[] = {
        {"partial file held a moment", "pack.zip.part", 500ms, true},
        {"old pack held a moment", "pack.zip", 500ms, true},
        {"partial file held too long", "pack.zip.part", 3500ms, false},
        {"old pack held too long", "pack.zip", 3500ms, false},
    };
    int round = 0;
    for (const lockCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(removeTree(data).ok());
        ASSERT_TRUE(makeDirs(data).ok());
        installOld();
        // A complete partial file: the download makes no request.
        ASSERT_TRUE(writeWholeFile(pack() + ".part", packBytes).ok());
        ASSERT_TRUE(writeWholeFile(pack(), "left by a failed extraction").ok());
        const std::string records = joinPath(tmp.path(), "held" + std::to_string(round++) + ".jsonl");
        process helper = holdOpen(joinPath(data, c.held), c.time, records);
        waitHeld(records);

        Result<std::string> done = install();
        if (c.installed) {
            ASSERT_TRUE(done.ok()) << done.error().text;
            EXPECT_TRUE(newInstallationIn(game()));
            EXPECT_FALSE(pathExists(pack()));
        } else {
            ASSERT_FALSE(done.ok());
            Status once = renamePath(pack() + ".part", pack());  // still held
            ASSERT_FALSE(once.ok());
            EXPECT_EQ(done.error().text, once.error().text);
            EXPECT_TRUE(oldInstallationWhole());
            EXPECT_TRUE(content(pack() + ".part") == packBytes);
        }
        EXPECT_TRUE(waitProcess(helper).ok());
    }
}

// No volume here has a pebibyte free: each check refuses at once, against
// the free space the system reports for the data directory.
TEST_F(EnsureGameTest, ShortfallOfTheVolumeIsToldAtOnce) {
    const uint64_t pebibyte = uint64_t{1} << 50;
    const std::regex shortfall("not enough disk space: 1073741824 MB needed, [0-9]+ MB free");
    installOld();
    ASSERT_TRUE(writeWholeFile(pack() + ".part", "begun").ok());
    manifest huge = m;
    huge.Size = static_cast<int64_t>(pebibyte);
    Result<std::string> done = ensureGameFrom(testServerUrl(""), huge);
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(std::regex_match(done.error().text, shortfall)) << done.error().text;
    EXPECT_TRUE(requestLog().empty());
    EXPECT_EQ(content(pack() + ".part"), "begun");
    EXPECT_TRUE(oldInstallationWhole());

    // A directory that gives one entry a pebibyte: the pack itself is small.
    ASSERT_TRUE(removeFile(pack() + ".part").ok());
    publish({{.name = "game.exe", .content = "new game", .zip64 = true, .size = pebibyte}});
    done = install();
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(std::regex_match(done.error().text, shortfall)) << done.error().text;
    EXPECT_TRUE(content(pack()) == packBytes);
    EXPECT_FALSE(pathExists(game() + ".new"));
    EXPECT_TRUE(oldInstallationWhole());
}

}  // namespace
