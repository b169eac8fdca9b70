// Patch updates over an installed older version: the tree they leave is the
// pack's, byte for byte; they fetch only the changed records; anything off
// sends the run to the pack; a failed patch keeps what it fetched.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/file_index.h"
#include "install/patch.h"
#include "cmd/tavrine-desktop/settings.h"
#include "install/unzip.h"
#include "tests/unit/file_index_writer.h"
#include "tests/unit/patch_fixture.h"
#include "tests/unit/tree_snapshot.h"

namespace {

// Ten files of 4 KiB that do not compress: a change of one or two stays
// well under half of the pack.
entries filler() {
    entries out;
    for (unsigned i = 0; i < 10; ++i) {
        // The seeds 100 to 109 are the same on every call, so two calls give matching files, and a
        // later version differs only where a test changes it.
        out.push_back({.name = "data/f" + std::to_string(i) + ".bin", .content = randomBytes(4096, 100 + i)});
    }
    return out;
}

// The filler with new content in the files at these places.
entries fillerChangedAt(std::initializer_list<size_t> places, unsigned seed) {
    entries out = filler();
    // The place is added to the seed so that the changed files differ from one another: seed 500
    // at places 2, 3 and 7 uses 502, 503 and 507, clear of the filler's 100 to 109.
    for (size_t i : places) out[i].content = randomBytes(4096, seed + static_cast<unsigned>(i));
    return out;
}

entries with(entries base, const entries& more) {
    // Appending keeps the filler at places 0 to 9 and puts a repeated name after its first entry,
    // which the cases about names given twice rely on.
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

struct versionPair {
    const char* name;
    entries v1;
    entries v2;
    std::function<void(const std::string& game)> damage = nullptr;  // done to the installed version 1
};

TEST_F(PatchTest, LeavesThePacksTreeForEveryKindOfChange) {
    const entries base = filler();
    const entries changed = fillerChangedAt({4}, 999);
    entries renamed = base;
    // Only the name changes; the content is still that of the installed data/f2.bin.
    renamed[2].name = "data/renamed.bin";
    const versionPair pairs[] = {
        {"one file changed", base, changed},
        {"files added", base, with(base, {{.name = "new/a.txt", .content = "a"}, {.name = "b.txt", .content = "b"}})},
        {"files removed", with(base, {{.name = "old/x.txt", .content = "x"}}), {base.begin() + 2, base.end()}},
        {"a file renamed", base, renamed},
        {"a file becomes a directory", with(base, {{.name = "x", .content = "file"}}),
         with(base, {{.name = "x/"}, {.name = "x/y.txt", .content = "inside"}})},
        {"a directory becomes a file", with(base, {{.name = "x/y.txt", .content = "inside"}}),
         with(base, {{.name = "x", .content = "file"}})},
        {"empty files and directories", base,
         with(base, {{.name = "empty.txt"}, {.name = "emptydir/"}, {.name = "e/empty.bin", .method = 0}})},
        {"stored, deflated and with descriptors", base,
         with(base, {{.name = "s.txt", .content = "stored", .method = 0},
                     {.name = "d.txt", .content = std::string(3000, 'd'), .method = 8},
                     {.name = "dd.txt", .content = "descriptor", .dataDescriptor = true},
                     {.name = "sd.txt", .content = "stored descriptor", .method = 0, .dataDescriptor = true}})},
        {"a name twice: the later wins", base,
         with(base, {{.name = "dup.txt", .content = "first"}, {.name = "dup.txt", .content = "second"}})},
        {"a name on many lines, an unchanged file's among them: the last wins",
         with(base, {{.name = "dup.txt", .content = "old"}}),
         with(with(base, {{.name = "dup.txt", .content = "first"}, {.name = "data/f1.bin", .content = base[1].content},
                          {.name = "dup.txt", .content = "old"}, {.name = "data/f1.bin", .content = base[1].content}}),
              {{.name = "dup.txt", .content = "last"}, {.name = "data/f1.bin", .content = base[1].content}})},
        {"a name, a directory of that name, the name again", base,
         with(base, {{.name = "x", .content = "first"}, {.name = "x/"}, {.name = "x", .content = "again"}})},
        {"names differing only in case", base,
         with(base, {{.name = "Case.txt", .content = "upper"}, {.name = "case.txt", .content = "lower"}})},
        {"a damaged installed file", base, base,
         [](const std::string& g) { ASSERT_TRUE(writeWholeFile(joinPath(g, "data/f3.bin"), std::string(4096, 'x')).ok()); }},
        {"a missing installed file", base, changed,
         [](const std::string& g) { ASSERT_TRUE(removeFile(joinPath(g, "data/f7.bin")).ok()); }},
    };
    for (const versionPair& c : pairs) {
        SCOPED_TRACE(c.name);
        // Each case starts without a data directory, so no installation or fetched record of the
        // case before can help it.
        ASSERT_TRUE(removeTree(data).ok());
        // Has to come before publishVersion2, as both serve their pack under the same name and
        // fill the same manifest. It also clears the request log, so the checks below see only the
        // requests of the update.
        installVersion1(c.v1);
        // The damage is done behind the installer's back. The overwritten data/f3.bin keeps its
        // length of 4096 bytes, so a look at sizes alone would take it for unchanged.
        if (c.damage) c.damage(game());
        publishVersion2(c.v2);
        Result<std::string> installed = install();
        ASSERT_TRUE(installed.ok()) << installed.error().text;
        EXPECT_EQ(installedVersion(game()), "2");
        // The expected tree comes from extracting the served pack, not from a list written here,
        // so repeated names, names differing in case and empty directories are held to what unzip
        // makes of them.
        EXPECT_EQ(gameTree(), packTree());
        // A full download would leave the right tree too; this check shows that the patch did the
        // work.
        EXPECT_FALSE(wholePackFetched()) << "fell back to the pack";
        expectNoLeftovers();
    }
}

TEST_F(PatchTest, FetchesOnlyTheChangedRecordsJoinedWhereTheyTouch) {
    installVersion1(filler());
    const entries v2 = fillerChangedAt({2, 3, 7}, 500);
    publishVersion2(v2);
    Result<fileIndex> read = readFileIndex(indexText, packBytes.size());
    ASSERT_TRUE(read.ok());
    const std::vector<indexLine>& lines = read->lines;
    // Gives the Range header that covers the records first to last. The end of a byte range is
    // inclusive, hence the minus 1: a record of 200 bytes at offset 1000 is "bytes=1000-1199".
    auto span = [&](size_t first, size_t last) {
        const indexLine& end = lines[last];
        return "bytes=" + std::to_string(lines[first].offset) + "-" + std::to_string(end.offset + end.length - 1);
    };
    ASSERT_TRUE(install().ok());
    // Records 2 and 3 lie next to each other and must come in one request; 7 stands apart and gets
    // its own.
    std::vector<std::string> want{span(2, 3), span(7, 7)};
    // Sorted as text, like the result of packRanges, so the order of the requests does not matter.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(packRanges(), want);
    std::vector<loggedRequest> log = requestLog();
    auto index = std::find_if(log.begin(), log.end(), [](const loggedRequest& r) { return r.path == "/game/pack.zip.files"; });
    ASSERT_NE(index, log.end());
    EXPECT_EQ(index->headers["x-tavrine-app"], appKey);
    for (loggedRequest& r : log) {
        if (r.path == "/game/pack.zip") {
            EXPECT_EQ(r.headers["x-tavrine-app"], appKey);
            EXPECT_EQ(r.headers["user-agent"], std::string("Tavrine/") + launcherVersion);
        }
    }
}

struct fallbackCase {
    const char* name;
    // Changes the entries or sets an index text before version 2 is published. While the index
    // stays unset, publishVersion2 writes the one that fits the entries.
    std::function<void(entries&, std::optional<std::string>&)> arrange;
    const char* faults = "[]";
    std::function<void(manifest&)> spoil = nullptr;  // done to the manifest once published
};

TEST_F(PatchTest, AnythingOffInstallsFromThePackWithoutAnError) {
    const entries base = filler();
    const entries v2 = fillerChangedAt({5}, 777);
    const fallbackCase cases[] = {
        {"no index on the server", nullptr, R"([{"path": "/game/pack.zip.files", "status": 404}])"},
        {"index digest mismatch", nullptr, "[]", [](manifest& served) { served.FilesSHA256 = std::string(64, '0'); }},
        {"malformed index", [](entries&, auto& index) { index = "tavrine-files 1\nnonsense\n"; }},
        {"index over 64 MiB",
         [](entries&, auto& index) { index = "tavrine-files 1\n" + std::string(fileIndexLimit, 'x') + "\n"; }},
        {"range answered 200", nullptr, R"([{"path": "/game/pack.zip", "ignore_range": true}])"},
        {"another Content-Range", nullptr, R"([{"path": "/game/pack.zip", "content_range": "bytes 0-99/100"}])"},
        {"range answered 404", nullptr, R"([{"path": "/game/pack.zip", "status": 404, "times": 1}])"},
        {"a record that fails its check",
         [](entries& e, auto& index) {
             // Built from the same entries that are published afterwards, so everything but the
             // altered part fits the pack. The manifest's digest is taken from the altered text,
             // so the index passes that check and the fault shows only later.
             std::string text = fileIndexOf(e, zipBytes(e));
             text.replace(text.find(digestOf(e[5].content)), 64, std::string(64, 'b'));
             index = text;
         }},
        {"an index line naming a path outside the game",
         [](entries& e, auto& index) {
             std::string text = fileIndexOf(e, zipBytes(e));
             // Both names have 11 characters. From the game directory, two levels up is the
             // temporary directory, which is where the test looks for f.bin afterwards.
             text.replace(text.find("data/f5.bin"), 11, "../../f.bin");
             index = text;
         }},
        {"an index line whose record names another file",
         [](entries& e, auto& index) {
             std::string text = fileIndexOf(e, zipBytes(e));
             // The line still points at the record of data/f5.bin, whose own header gives that
             // name and not data/f6.bin.
             text.replace(text.find("data/f5.bin"), 11, "data/f6.bin");
             index = text;
         }},
        {"more than half of the pack to fetch",
         [](entries& e, auto&) {
             // Six of the ten equal files change, about 24 of 40 KiB, which is over half.
             for (unsigned i = 0; i < 6; ++i) e[i].content = randomBytes(4096, 300 + i);
         }},
    };
    for (const fallbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(removeTree(data).ok());
        // Faults of the case before would otherwise strike the installation of version 1, which
        // fetches a pack from the same path.
        clearFaults();
        installVersion1(base);
        entries served = v2;
        std::optional<std::string> index;
        if (c.arrange) c.arrange(served, index);
        publishVersion2(served, index);
        // Comes after publishing, which writes the index digest into the manifest and would undo
        // the change.
        if (c.spoil) c.spoil(m);
        setFaults(c.faults);
        Result<std::string> installed = install();
        ASSERT_TRUE(installed.ok()) << installed.error().text;
        // The right tree alone would not show which way was taken; here a request without a Range
        // header must have been made.
        EXPECT_TRUE(wholePackFetched());
        EXPECT_EQ(gameTree(), packTree());
        EXPECT_FALSE(pathExists(joinPath(tmp.path(), "f.bin"))) << "written outside the game";
        expectNoLeftovers();
    }
}

// A failed patch leaves the old installation whole and keeps the records it
// fetched; the next run fetches only the others.
TEST_F(PatchTest, FailedTransfersGiveTheDownloadErrorAndTheNextRunResumes) {
    installVersion1(filler());
    // The three places do not touch, so the update needs three separate ranges.
    const entries v2 = fillerChangedAt({1, 5, 8}, 600);
    const std::set<std::string> oldTree = gameTree();
    publishVersion2(v2);
    // The first range request is answered; every later one is cut short.
    setFaults(R"([{"path": "/game/pack.zip", "times": 1}, {"path": "/game/pack.zip", "cut_after": 40}])");
    Result<std::string> failed = install();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text, "download failed");
    EXPECT_EQ(installedVersion(game()), "1");
    EXPECT_EQ(gameTree(), oldTree);
    // Unlike an index or record that does not fit, a broken transfer ends the run with an error
    // and does not turn to the whole pack.
    EXPECT_FALSE(wholePackFetched());
    // One range answered; the first range to fail four times ends the run.
    EXPECT_GE(packRanges().size(), 1u + 4u);
    clearFaults();
    clearRequestLog();
    ASSERT_TRUE(install().ok());
    // Of the three ranges one was kept from the failed run, which leaves two to fetch.
    EXPECT_EQ(packRanges().size(), 2u);
    EXPECT_EQ(gameTree(), packTree());
    expectNoLeftovers();
}

// Entries of the same content are separate files, as the pack's extraction
// leaves them: a write to one reaches no other. Here two reuse installed
// files of one content (one of them its own, one another's), two share one
// fetched record, and one is written twice by the pack.
TEST_F(PatchTest, EntriesOfTheSameContentStaySeparateFiles) {
    const entries v1 = with(filler(), {{.name = "a.txt", .content = "same"}, {.name = "b.txt", .content = "other"}});
    const entries v2 = with(filler(), {{.name = "a.txt", .content = "same"},
                                       {.name = "b.txt", .content = "same"},
                                       {.name = "c.txt", .content = "fresh"},
                                       {.name = "d.txt", .content = "fresh"},
                                       {.name = "e.txt", .content = "same"},
                                       {.name = "e.txt", .content = "fresh"}});
    installVersion1(v1);
    publishVersion2(v2);
    ASSERT_TRUE(install().ok());
    // Compared before the writes below, which change the game's files.
    ASSERT_EQ(gameTree(), packTree());
    EXPECT_FALSE(wholePackFetched());
    const char* names[] = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "data/f0.bin"};
    // All files are written before any is read back. If a.txt and b.txt were links to one file, a
    // write in place to b.txt would show in a.txt.
    for (const char* name : names) {
        ASSERT_TRUE(writeWholeFile(joinPath(game(), name), std::string("written to ") + name).ok());
    }
    for (const char* name : names) {
        EXPECT_EQ(readWholeFile(joinPath(game(), name)).value(), std::string("written to ") + name);
    }
}

TEST_F(PatchTest, CopiesWhereTheVolumeTakesNoLinks) {
    const entries base = filler();
    entries v2 = base;
    // One small change leaves nine installed files to reuse, so there is something to link or
    // copy.
    v2[0].content = "changed";
    installVersion1(base);
    publishVersion2(v2);
    int refused = 0;
    // Refuses just the link operation; 0 lets the others go on.
    setFileFaults([&](fileOperation op, std::string_view) -> unsigned long {
        if (op != fileOperation::link) return 0;
        ++refused;
        return missingFileError;
    });
    Result<std::string> installed = install();
    // Removed before the ASSERT can leave the test, since the hook refers to the local counter.
    setFileFaults({});
    ASSERT_TRUE(installed.ok()) << installed.error().text;
    // Shows that links were tried, so the copies came about as the answer to the refusal.
    EXPECT_GT(refused, 0);
    EXPECT_EQ(gameTree(), packTree());
    EXPECT_FALSE(wholePackFetched());
}

}  // namespace
