#include "install/unzip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "cmd/tavrine-desktop/appdir.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/tempdir.h"
#include "tests/unit/tree_snapshot.h"
#include "tests/unit/zip_writer.h"

namespace {

constexpr uint32_t unixSymlink = 0120777u << 16;
const bool windows = pathSeparator == '\\';

std::string installing() {
    return french() ? "Installation" : "Installing";
}

// The target lives alone in its parent with a sibling file, so anything the
// extraction writes outside it shows in the parent's snapshot; the pack and
// the progress file live elsewhere.
struct unzipFixture : ::testing::Test {
    std::string work = makeTempDir();
    std::string parent = makeTempDir();
    std::string pack = joinPath(work, "pack.zip");
    std::string target = joinPath(parent, "Target");
    progress p;

    void SetUp() override {
        p.file = joinPath(work, "progress.txt");
        removeTree(target);
        ASSERT_TRUE(writeWholeFile(joinPath(parent, "sibling.txt"), "sibling").ok());
        ASSERT_TRUE(makeDirs(target).ok());
        ASSERT_TRUE(writeWholeFile(joinPath(target, "old.txt"), "old").ok());
    }

    // The platform's deletion reaches paths beyond 260 characters.
    void TearDown() override { removeTree(target); }

    Status extract(const std::vector<zipWriterEntry>& entries) {
        EXPECT_TRUE(writeWholeFile(pack, zipBytes(entries)).ok());
        return unzip(pack, target, p);
    }

    std::optional<std::string> progressText() {
        Result<std::string> text = readWholeFile(p.file);
        if (!text) return std::nullopt;
        return *text;
    }
};

std::string errorOf(const Status& s) {
    return s.ok() ? "" : s.error().text;
}

// Reports follow files only, so the progress file at a failure shows which
// reports came before it.
TEST_F(unzipFixture, reportsAfterEachFileAndNeverAfterADirectory) {
    struct reportCase {
        const char* what;
        std::vector<zipWriterEntry> entries;
        std::optional<std::string> percent;  // the last report, or none at all
        std::string error;
    };
    const std::vector<reportCase> cases = {
        {"directory then two files",
         {{.name = "data/"}, {.name = "data/a.bin", .content = "a"}, {.name = "data/b.bin", .content = "b"}},
         "100", ""},
        {"the second file fails",
         {{.name = "data/"}, {.name = "data/a.bin", .content = "a"}, {.name = "data/b.bin", .content = "b", .crc = 7}},
         "66", "zip: CRC-32 mismatch in data/b.bin"},
        {"the directory gives no report",
         {{.name = "data/"}, {.name = "data/a.bin", .content = "a", .crc = 7}},
         std::nullopt, "zip: CRC-32 mismatch in data/a.bin"},
        {"file then directory", {{.name = "a.bin", .content = "a"}, {.name = "data/"}}, "50", ""},
    };
    for (const reportCase& c : cases) {
        removeFile(p.file);
        EXPECT_EQ(errorOf(extract(c.entries)), c.error) << c.what;
        const std::optional<std::string> expected =
            c.percent ? std::optional(*c.percent + "|" + installing()) : std::nullopt;
        EXPECT_EQ(progressText(), expected) << c.what;
    }
    EXPECT_TRUE(isDirectory(joinPath(target, "data")));
}

TEST_F(unzipFixture, makesParentDirectoriesAndReplacesTheOldTarget) {
    ASSERT_TRUE(extract({{.name = "sub/dir/x", .content = "deep"}}).ok());
    EXPECT_TRUE(isDirectory(joinPath(target, "sub")));
    EXPECT_TRUE(isDirectory(joinPath(target, "sub/dir")));
    EXPECT_EQ(treeSnapshot(target),
              (std::set<std::string>{"sub=<dir>", "sub/dir=<dir>", "sub/dir/x=deep"}));
    EXPECT_EQ(progressText(), "100|" + installing());
}

TEST_F(unzipFixture, emptyArchiveLeavesNoTargetAndNoReport) {
    ASSERT_TRUE(extract({}).ok());
    EXPECT_FALSE(pathExists(target));
    EXPECT_EQ(progressText(), std::nullopt);
}

TEST_F(unzipFixture, streamsLargeEntries) {
    std::string big(5 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
    ASSERT_TRUE(extract({{.name = "big.bin", .content = big}, {.name = "raw.bin", .content = big, .method = 0}}).ok());
    EXPECT_TRUE(readWholeFile(joinPath(target, "big.bin")).value() == big);
    EXPECT_TRUE(readWholeFile(joinPath(target, "raw.bin")).value() == big);
}

TEST_F(unzipFixture, extractsPathsBeyond260Characters) {
    const std::string dirs = std::string(100, 'd') + "/" + std::string(100, 'e');
    const std::string name = dirs + "/" + std::string(100, 'f');
    ASSERT_TRUE(extract({{.name = name, .content = "far down"}}).ok());
    EXPECT_GT(joinPath(target, name).size(), 300u);
    EXPECT_TRUE(isDirectory(joinPath(target, dirs)));
    EXPECT_EQ(readWholeFile(joinPath(target, name)).value(), "far down");
}

// Each case must write nothing outside the target: the target's parent and
// the places an absolute name could reach are checked after it.
TEST_F(unzipFixture, hostilePacksStayInsideTheTarget) {
    constexpr const char* anyOrNone = "?";  // a platform's error, or success
    using tree = std::optional<std::set<std::string>>;
    const tree unlisted;
    const auto files = [](std::initializer_list<std::string> list) { return tree(std::set<std::string>(list)); };
    const std::string longName = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f');
    struct hostileCase {
        std::string what;
        std::vector<zipWriterEntry> entries;
        std::string raw;  // bytes of a pack that is no archive, when set
        std::string error;
        tree inside;  // the target's tree afterwards, when it can be listed
    };
    // A Windows file system refuses "C:" as a name; Wine makes such a
    // directory, which its own listing then cannot enter. Either way the
    // snapshots and probes below show that nothing lands outside. The
    // standard library's listing on Windows cannot go below 260 characters:
    // the long path's content has a test of its own.
    const std::vector<hostileCase> cases = {
        {"parent", {{.name = "../x", .content = "x"}}, "", "bad path in pack", files({})},
        {"parent, backslash", {{.name = "..\\x", .content = "x"}}, "", windows ? "bad path in pack" : "",
         windows ? files({}) : files({"..\\x=x"})},
        {"deep climb", {{.name = "a/../../x", .content = "x"}}, "", "bad path in pack", files({})},
        {"absolute", {{.name = "/tavrine-probe", .content = "x"}}, "", "", files({"tavrine-probe=x"})},
        {"drive letter, backslash", {{.name = "C:\\tavrine-probe", .content = "x"}}, "", windows ? anyOrNone : "",
         windows ? unlisted : files({"C:\\tavrine-probe=x"})},
        {"drive letter, slash", {{.name = "C:/tavrine-probe", .content = "x"}}, "", windows ? anyOrNone : "",
         windows ? unlisted : files({"C:=<dir>", "C:/tavrine-probe=x"})},
        {"back in by the target's name", {{.name = "../Target/x", .content = "x"}}, "", "", files({"x=x"})},
        {"back in by another case", {{.name = "../tARGET/x", .content = "x"}}, "", "bad path in pack", files({})},
        {"empty name", {{.name = "", .content = "x"}}, "", "bad path in pack", files({})},
        {"dot", {{.name = ".", .content = "x"}}, "", "bad path in pack", files({})},
        {"a/..", {{.name = "a/..", .content = "x"}}, "", "bad path in pack", files({})},
        {"slash alone", {{.name = "/"}}, "", "bad path in pack", files({})},
        {"long path", {{.name = longName, .content = "x"}}, "", "", unlisted},
        {"local name differs", {{.name = "good", .content = "x", .localName = "../evil"}}, "",
         "zip: local header does not match the directory in good", files({})},
        {"duplicate names", {{.name = "d.txt", .content = "first"}, {.name = "d.txt", .content = "second"}}, "", "",
         files({"d.txt=second"})},
        {"symbolic link", {{.name = "link", .content = "../sibling.txt", .externalAttributes = unixSymlink}}, "", "",
         files({"link=../sibling.txt"})},
        {"CRC-32 mismatch", {{.name = "c.bin", .content = "checked", .crc = 1}}, "", "zip: CRC-32 mismatch in c.bin",
         files({"c.bin=checked"})},
        {"device names", {{.name = "CON", .content = "con"}, {.name = "aux.txt", .content = "aux"}}, "", "",
         files({"CON=con", "aux.txt=aux"})},
        {"truncated archive", {}, zipBytes({{.name = "x", .content = "x"}}).substr(0, 40), "zip: not a ZIP archive",
         files({"old.txt=old"})},
        {"not an archive", {}, "<html>not found</html>", "zip: not a ZIP archive", files({"old.txt=old"})},
    };
    const std::vector<std::string> probes = {"/tavrine-probe", "C:\\tavrine-probe", "C:/tavrine-probe"};
    for (const hostileCase& c : cases) {
        SetUp();
        const std::set<std::string> before = treeSnapshot(parent, "Target");
        EXPECT_TRUE(writeWholeFile(pack, c.raw.empty() ? zipBytes(c.entries) : c.raw).ok());
        const std::string error = errorOf(unzip(pack, target, p));
        if (c.error != anyOrNone) {
            EXPECT_EQ(error, c.error) << c.what;
        }
        EXPECT_EQ(treeSnapshot(parent, "Target"), before) << c.what;
        if (c.inside) {
            const std::set<std::string> found = pathExists(target) ? treeSnapshot(target) : std::set<std::string>{};
            EXPECT_EQ(found, *c.inside) << c.what;
        }
        for (const std::string& probe : probes) EXPECT_FALSE(std::filesystem::exists(probe)) << c.what << ": " << probe;
    }
    // The link came out as a plain file, not a link.
    extract({{.name = "link", .content = "../sibling.txt", .externalAttributes = unixSymlink}});
    EXPECT_EQ(std::filesystem::symlink_status(joinPath(target, "link")).type(), std::filesystem::file_type::regular);
}

}  // namespace
