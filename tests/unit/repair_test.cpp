// A current installation checked against its kept file index: what is
// missing comes back at the next start, fetched by range and put in place;
// --verify hashes every file and fetches what differs; nothing else in the
// game directory is touched, and a repair that cannot be made never stops
// the game.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "install/file_index.h"
#include "install/kept_index.h"
#include "install/patch.h"
#include "tests/unit/chunk_pack.h"
#include "tests/unit/file_index_writer.h"
#include "tests/unit/patch_fixture.h"

namespace {

// The game's executable, ten incompressible files, a folder of two files
// and a file at the top.
entries shipped() {
    entries out{{.name = "game.exe", .content = "the game"}};
    for (unsigned i = 0; i < 10; ++i) {
        out.push_back({.name = "data/f" + std::to_string(i) + ".bin", .content = randomBytes(4096, 40 + i)});
    }
    out.push_back({.name = "dir/"});
    out.push_back({.name = "dir/a.txt", .content = "a in dir"});
    out.push_back({.name = "dir/b.txt", .content = "b in dir"});
    out.push_back({.name = "top.txt", .content = "top"});
    return out;
}

class RepairTest : public PatchTest {
protected:
    // Installs version "2" of these entries from their pack, its index
    // served beside it.
    void installWithIndex(const entries& e, const std::string& index = "") {
        publish(e);
        serveIndex(index.empty() ? fileIndexOf(e, packBytes) : index);
        Result<std::string> installed = install();
        ASSERT_TRUE(installed.ok()) << installed.error().text;
        clearRequestLog();
    }
    Result<std::string> verify() { return ensureGameFrom(testServerUrl(""), m, checkMode::full); }
    std::string gamePath(const std::string& name) const { return joinPath(game(), name); }
    // The Range header that fetches the records of these lines, which touch.
    std::string rangeOf(const std::vector<std::string>& names) const {
        Result<fileIndex> read = readFileIndex(indexText, packBytes.size());
        EXPECT_TRUE(read.ok());
        uint64_t first = UINT64_MAX, end = 0;
        for (const indexLine& l : read->lines) {
            if (std::find(names.begin(), names.end(), l.name) == names.end()) continue;
            first = std::min(first, l.offset);
            end = std::max(end, l.offset + l.length);
        }
        return "bytes=" + std::to_string(first) + "-" + std::to_string(end - 1);
    }
    static bool indexFetched() {
        const std::vector<loggedRequest> log = requestLog();
        return std::any_of(log.begin(), log.end(), [](const loggedRequest& r) { return r.path == "/game/pack.zip.files"; });
    }
    // Nothing of a repair is left in the data directory or beside a file.
    void expectNoRepairLeftovers() const {
        EXPECT_FALSE(pathExists(joinPath(data, "game.patch")));
        EXPECT_FALSE(pathExists(joinPath(data, "game.repairing")));
        for (const std::string& entry : treeSnapshot(game())) {
            EXPECT_EQ(entry.find(".tavrine-repair"), std::string::npos) << entry;
        }
    }
};

struct damageCase {
    const char* name;
    std::function<void(const std::string& game)> damage;
    std::vector<std::vector<std::string>> fetched;  // the lines of each range asked for
    bool putRight = true;  // else the tree stays as the damage left it
};

void write(const std::string& path, const std::string& text) { ASSERT_TRUE(writeWholeFile(path, text).ok()); }

TEST_F(RepairTest, TheQuickCheckPutsBackOnlyWhatIsMissing) {
    const damageCase cases[] = {
        {"nothing missing", [](const std::string&) {}, {}},
        {"a missing file", [](const std::string& g) { ASSERT_TRUE(removeFile(joinPath(g, "data/f3.bin")).ok()); },
         {{"data/f3.bin"}}},
        {"a missing folder of files", [](const std::string& g) { ASSERT_TRUE(removeTree(joinPath(g, "dir")).ok()); },
         {{"dir/a.txt", "dir/b.txt"}}},
        {"two missing files apart",
         [](const std::string& g) {
             ASSERT_TRUE(removeFile(joinPath(g, "data/f0.bin")).ok());
             ASSERT_TRUE(removeFile(joinPath(g, "top.txt")).ok());
         },
         {{"data/f0.bin"}, {"top.txt"}}},
        {"a file replaced by an empty folder",
         [](const std::string& g) {
             ASSERT_TRUE(removeFile(joinPath(g, "top.txt")).ok());
             ASSERT_TRUE(makeDir(joinPath(g, "top.txt")).ok());
         },
         {{"top.txt"}}},
        {"a folder replaced by a file",
         [](const std::string& g) {
             ASSERT_TRUE(removeTree(joinPath(g, "dir")).ok());
             write(joinPath(g, "dir"), "in the way");
         },
         {{"dir/a.txt", "dir/b.txt"}}},
        {"a file of another size is left alone", [](const std::string& g) { write(joinPath(g, "data/f1.bin"), "short"); },
         {}, false},
        {"a file the player added is left alone", [](const std::string& g) { write(joinPath(g, "mine.txt"), "mine"); },
         {}, false},
        {"a folder holding the player's file where a file belongs",
         [](const std::string& g) {
             ASSERT_TRUE(removeFile(joinPath(g, "top.txt")).ok());
             ASSERT_TRUE(makeDir(joinPath(g, "top.txt")).ok());
             write(joinPath(g, "top.txt/note.txt"), "the player's");
         },
         {{"top.txt"}}, false},
    };
    for (const damageCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(removeTree(data).ok());
        installWithIndex(shipped());
        c.damage(game());
        const std::set<std::string> damaged = gameTree();
        Result<std::string> started = install();
        ASSERT_TRUE(started.ok()) << started.error().text;
        EXPECT_EQ(gameTree(), c.putRight ? packTree() : damaged);
        std::vector<std::string> want;
        for (const std::vector<std::string>& names : c.fetched) want.push_back(rangeOf(names));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(packRanges(), want);
        EXPECT_FALSE(indexFetched()) << "the kept index serves";
        EXPECT_EQ(installedVersion(game()), "2");
        expectNoRepairLeftovers();
    }
}

// A name given on several lines ends as its last line leaves it: that is
// what the check expects, and what a repair puts back.
TEST_F(RepairTest, ANameOnSeveralLinesIsCheckedAsItEnds) {
    entries e = shipped();
    for (zipWriterEntry more : entries{{.name = "x", .content = "first"}, {.name = "x/"}, {.name = "x", .content = "again"},
                                       {.name = "dup.txt", .content = "one"}, {.name = "dup.txt", .content = "two"}}) {
        e.push_back(more);
    }
    installWithIndex(e);
    ASSERT_TRUE(install().ok());
    EXPECT_TRUE(packRanges().empty()) << "fetched for a whole installation";
    ASSERT_TRUE(removeFile(gamePath("x")).ok());
    ASSERT_TRUE(removeFile(gamePath("dup.txt")).ok());
    ASSERT_TRUE(install().ok());
    EXPECT_EQ(gameTree(), packTree());
    clearRequestLog();
    ASSERT_TRUE(install().ok());
    EXPECT_TRUE(packRanges().empty()) << "fetched again";
}

// A kept index naming a path outside the game checks nothing and writes
// nothing there.
TEST_F(RepairTest, AnIndexNamingAPathOutsideTheGameChecksNothing) {
    publish(shipped());
    std::string text = fileIndexOf(shipped(), packBytes);
    text.replace(text.find("data/f5.bin"), 11, "../../f.bin");
    installWithIndex(shipped(), text);
    ASSERT_TRUE(removeFile(gamePath("data/f3.bin")).ok());
    ASSERT_TRUE(install().ok());
    EXPECT_TRUE(packRanges().empty());
    EXPECT_FALSE(pathExists(gamePath("data/f3.bin")));
    EXPECT_FALSE(pathExists(joinPath(tmp.path(), "f.bin")));
}

// A repair that cannot be made leaves the game as it was and fails nothing;
// the next start makes it.
TEST_F(RepairTest, AFailedRepairStartsTheGameAndTheNextStartRepairs) {
    struct faultCase {
        const char* name;
        const char* faults;
        std::string base = testServerUrl("");
    };
    const faultCase cases[] = {
        {"the server does not answer", "[]", "https://127.0.0.1:1/"},
        {"a range answered 200", R"([{"path": "/game/pack.zip", "ignore_range": true}])"},
        {"a range answered 404", R"([{"path": "/game/pack.zip", "status": 404}])"},
        {"a record failing its check", "[]"},
    };
    for (const faultCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(removeTree(data).ok());
        clearFaults();
        installWithIndex(shipped());
        ASSERT_TRUE(removeFile(gamePath("data/f3.bin")).ok());
        const std::set<std::string> damaged = gameTree();
        const std::string served = packBytes;
        if (std::string(c.name) == "a record failing its check") {
            // The same bytes but one inside the missing file's stored data.
            std::string spoilt = packBytes;
            const size_t at = spoilt.find(shipped()[4].content.substr(0, 64));
            ASSERT_NE(at, std::string::npos);
            spoilt[at + 10] ^= 1;
            write(testRootPath("game/pack.zip"), spoilt);
        }
        setFaults(c.faults);
        Result<std::string> started = ensureGameFrom(c.base, m);
        ASSERT_TRUE(started.ok()) << started.error().text;
        EXPECT_EQ(gameTree(), damaged);
        expectNoRepairLeftovers();
        clearFaults();
        write(testRootPath("game/pack.zip"), served);
        ASSERT_TRUE(install().ok());
        EXPECT_EQ(gameTree(), packTree());
    }
}

// A repair killed while it wrote a file leaves the file missing and its
// temporary copy listed: the next start removes the copy and repairs.
TEST_F(RepairTest, TheNextStartClearsWhatAKilledRepairLeft) {
    installWithIndex(shipped());
    ASSERT_TRUE(removeFile(gamePath("data/f3.bin")).ok());
    const std::string temp = gamePath("data/f3.bin.tavrine-repair");
    write(temp, "half of it");
    write(joinPath(data, "game.repairing"), temp + "\n");
    ASSERT_TRUE(install().ok());
    EXPECT_EQ(gameTree(), packTree());
    expectNoRepairLeftovers();
}

// A repair killed after its last file was placed, its journal gone, leaves
// its store of fetched records: a start with nothing to repair removes it.
TEST_F(RepairTest, TheNextStartRemovesTheStoreOfARepairKilledAtItsEnd) {
    installWithIndex(shipped());
    makeDirs(joinPath(data, "game.patch"));
    write(joinPath(data, "game.patch/" + std::string(64, 'a')), "a fetched record");
    ASSERT_TRUE(install().ok());
    EXPECT_EQ(gameTree(), packTree());
    expectNoRepairLeftovers();
}

// The kept index is the one of the installation in place, and only when the
// manifest names that index.
TEST_F(RepairTest, TheKeptIndexIsAlwaysTheInstallations) {
    const std::string kept = joinPath(data, "game.files");
    installWithIndex(shipped());
    EXPECT_EQ(content(kept), indexText);

    // A patch keeps the index it was made from.
    entries v3 = shipped();
    v3[2].content = randomBytes(4096, 999);
    publish(v3);
    m.Version = std::string("3");
    serveIndex(fileIndexOf(v3, packBytes));
    ASSERT_TRUE(install().ok());
    EXPECT_FALSE(wholePackFetched());
    EXPECT_EQ(content(kept), indexText);

    // The publisher changed the index without a new version: no quick check.
    ASSERT_TRUE(removeFile(gamePath("top.txt")).ok());
    const std::string before = m.FilesSHA256;
    m.FilesSHA256 = digestOf(indexText + "changed");
    clearRequestLog();
    ASSERT_TRUE(install().ok());
    EXPECT_FALSE(pathExists(gamePath("top.txt")));
    EXPECT_TRUE(packRanges().empty());
    m.FilesSHA256 = before;

    // An installation from a manifest without an index leaves none.
    publish(shipped());
    m.Version = std::string("4");
    ASSERT_TRUE(install().ok());
    EXPECT_FALSE(pathExists(kept));
    EXPECT_FALSE(pathExists(kept + ".new"));
    EXPECT_FALSE(pathExists(kept + ".new.part"));
}

// A kept index written by a run killed after its installation was swapped
// out, or staged by a run that never swapped, is not taken for another
// installation's.
TEST_F(RepairTest, AStagedIndexBecomesKeptOnlyWithItsInstallation) {
    installWithIndex(shipped());
    const std::string kept = joinPath(data, "game.files");
    // An earlier, failed run staged another version's index; another was
    // killed while it fetched one.
    write(kept + ".new", "tavrine-files 1\n");
    write(kept + ".new.part", "tavrine-files 1\n");
    entries v3 = shipped();
    v3[2].content = randomBytes(4096, 998);
    publish(v3);  // no index: installed from the pack
    m.Version = std::string("3");
    ASSERT_TRUE(install().ok());
    EXPECT_FALSE(pathExists(kept));
    EXPECT_FALSE(pathExists(kept + ".new"));
    EXPECT_FALSE(pathExists(kept + ".new.part"));
}

TEST_F(RepairTest, VerifyFetchesBackWhatDiffersAndLeavesThePlayersFiles) {
    installWithIndex(shipped());
    std::string flipped = shipped()[5].content;
    flipped[100] ^= 0x20;
    write(gamePath("data/f4.bin"), flipped);
    write(gamePath("data/f7.bin"), "shorter");
    ASSERT_TRUE(removeFile(gamePath("top.txt")).ok());
    write(gamePath("mine.txt"), "mine");
    Result<std::string> started = verify();
    ASSERT_TRUE(started.ok()) << started.error().text;
    std::set<std::string> got = gameTree();
    EXPECT_EQ(got.erase("mine.txt=mine"), 1u) << "the player's file";
    EXPECT_TRUE(got == packTree());
    std::vector<std::string> ranges{rangeOf({"data/f4.bin"}), rangeOf({"data/f7.bin"}), rangeOf({"top.txt"})};
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(packRanges(), ranges);
    EXPECT_FALSE(indexFetched());
    expectNoRepairLeftovers();

    // Nothing to fetch on a whole installation.
    clearRequestLog();
    ASSERT_TRUE(verify().ok());
    EXPECT_TRUE(packRanges().empty());
}

// Without a kept index --verify fetches the manifest's and keeps it; without
// an index in the manifest it installs from the pack.
TEST_F(RepairTest, VerifyWithoutAKeptIndex) {
    installWithIndex(shipped());
    const std::string kept = joinPath(data, "game.files");
    ASSERT_TRUE(removeFile(kept).ok());
    write(gamePath("data/f2.bin"), "damaged");
    ASSERT_TRUE(verify().ok());
    EXPECT_TRUE(indexFetched());
    EXPECT_EQ(content(kept), indexText);
    EXPECT_EQ(gameTree(), packTree());
    EXPECT_FALSE(wholePackFetched());

    m.Files = std::string();
    m.FilesSHA256 = std::string();
    write(gamePath("data/f2.bin"), "damaged again");
    clearRequestLog();
    ASSERT_TRUE(verify().ok());
    EXPECT_TRUE(wholePackFetched());
    EXPECT_EQ(gameTree(), packTree());
    EXPECT_FALSE(pathExists(kept));

    // An index that cannot be had: the game starts as it is.
    serveIndex(indexText);
    write(gamePath("data/f2.bin"), "damaged once more");
    setFaults(R"([{"path": "/game/pack.zip.files", "status": 404}])");
    ASSERT_TRUE(verify().ok());
    EXPECT_EQ(content(gamePath("data/f2.bin")), "damaged once more");
}

// A big file cut into chunks and truncated costs only the chunks it lost.
TEST_F(RepairTest, VerifyFetchesOnlyTheChunksABigFileLost) {
    entries e = shipped();
    e.push_back({.name = "data/big.pak", .content = randomBytes(64 * 1024, 77), .method = 0});
    const chunkedPack pack = chunkedPackOf(e, testChunkSizes, 16 * 1024);
    publishBytes(pack.bytes);
    serveIndex(pack.index);
    ASSERT_TRUE(install().ok());
    clearRequestLog();
    const std::string big = e.back().content;
    write(gamePath("data/big.pak"), big.substr(0, 40 * 1024));
    ASSERT_TRUE(verify().ok());
    EXPECT_EQ(gameTree(), packTree());
    uint64_t asked = 0;
    for (const std::string& range : packRanges()) {
        ASSERT_FALSE(range.empty());
        const size_t dash = range.find('-');
        asked += std::stoull(range.substr(dash + 1)) - std::stoull(range.substr(6, dash - 6)) + 1;
    }
    // The lost 24 KiB and the chunk the cut ended in, far less than the file.
    EXPECT_GT(asked, 24u * 1024);
    EXPECT_LT(asked, 24u * 1024 + 2 * testChunkSizes.max);
}

}  // namespace
