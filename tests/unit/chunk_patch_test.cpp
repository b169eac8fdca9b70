// Patches of big files cut into chunks: the tree they leave is the pack's,
// byte for byte; they fetch only the chunks and records the installation
// lacks, joined where they touch; anything off sends the run to the pack; a
// failed patch keeps the chunks it fetched and the files it made.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "install/file_index.h"
#include "install/record.h"
#include "platform/file_faults.h"
#include "tests/unit/chunk_pack.h"
#include "tests/unit/file_index_writer.h"
#include "tests/unit/patch_fixture.h"

namespace {

// Files of this size or more are cut into chunks.
constexpr uint64_t threshold = 16 * 1024;

// Text that deflates well: words drawn from a short list.
std::string words(size_t n, unsigned seed) {
    static const char* const list[] = {"stone ", "river ", "ember ", "lantern ", "moss ", "quill ", "tide ", "forge "};
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < n) out += list[random() % 8];
    out.resize(n);
    return out;
}

std::string replaced(std::string s, size_t at, const std::string& by) {
    return s.replace(at, by.size(), by);
}

// Two big files (text deflated, noise stored) with a small file between
// them, the record right after the stored one, and sixteen small files of
// 4 KiB that do not compress, so that a big file fetched whole stays under
// half of the pack.
entries bigBase() {
    entries out{{.name = "data/words.pak", .content = words(48 * 1024, 1), .method = 8},
                {.name = "data/between.bin", .content = randomBytes(4096, 3)},
                {.name = "data/noise.pak", .content = randomBytes(48 * 1024, 2), .method = 0},
                {.name = "data/after.txt", .content = "after the noise", .method = 0}};
    for (unsigned i = 0; i < 16; ++i) {
        out.push_back({.name = "data/f" + std::to_string(i) + ".bin", .content = randomBytes(4096, 100 + i)});
    }
    return out;
}

entries withContent(entries e, size_t i, std::string content) {
    e[i].content = std::move(content);
    return e;
}

std::set<std::string> chunkDigests(const std::string& content) {
    std::set<std::string> out;
    uint64_t at = 0;
    for (uint64_t end : chunkEnds(content, testChunkSizes)) {
        out.insert(digestOf(content.substr(at, end - at)));
        at = end;
    }
    return out;
}

// The ranges a patch from v1 asks for: the chunks of the index's entries
// that v1's file of the same name lacks (each content once), and the records
// of its other changed entries, joined where they touch.
std::vector<std::string> changedRanges(const entries& v1, const std::string& index, uint64_t packSize) {
    Result<fileIndex> read = readFileIndex(index, packSize);
    EXPECT_TRUE(read.ok()) << read.error().text;
    std::map<std::string, std::string> before;
    for (const zipWriterEntry& e : v1) before[e.name] = e.content;
    std::vector<std::pair<uint64_t, uint64_t>> pieces;  // offset, end
    std::set<std::string> taken;
    for (const indexLine& l : read->lines) {
        const auto old = before.find(std::string(l.name));
        const bool same = old != before.end() && digestOf(old->second) == digestHex(l);
        if (l.chunks.empty() || same) {
            if (!same) pieces.push_back({l.offset, l.offset + l.length});
            continue;
        }
        const std::set<std::string> had = old == before.end() ? std::set<std::string>() : chunkDigests(old->second);
        for (const chunkLine& c : l.chunks) {
            if (!had.contains(digestHex(c)) && taken.insert(digestHex(c)).second) pieces.push_back({c.offset, c.offset + c.length});
        }
    }
    std::sort(pieces.begin(), pieces.end());
    std::vector<std::pair<uint64_t, uint64_t>> joined;
    for (const auto& p : pieces) {
        if (!joined.empty() && joined.back().second == p.first) joined.back().second = p.second;
        else joined.push_back(p);
    }
    std::vector<std::string> out;
    for (const auto& [start, end] : joined) out.push_back("bytes=" + std::to_string(start) + "-" + std::to_string(end - 1));
    std::sort(out.begin(), out.end());
    return out;
}

// The first and last byte of a Range header "bytes=A-B".
std::pair<uint64_t, uint64_t> bounds(const std::string& range) {
    const size_t dash = range.find('-');
    return {std::stoull(range.substr(6, dash - 6)), std::stoull(range.substr(dash + 1))};
}

// The pack's ranged requests in the order they came.
std::vector<std::pair<uint64_t, uint64_t>> rangesInOrder() {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const loggedRequest& r : requestLog()) {
        auto range = r.headers.find("range");
        if (r.path == "/game/pack.zip" && range != r.headers.end()) out.push_back(bounds(range->second));
    }
    return out;
}

uint64_t bytesAsked() {
    uint64_t total = 0;
    for (const auto& [first, last] : rangesInOrder()) total += last - first + 1;
    return total;
}

class ChunkPatchTest : public PatchTest {
protected:
    // Serves these entries as version "2", big files cut into chunks, with
    // their index (or a version 1 index of the same pack).
    void publishChunked(const entries& v2, bool v1Index = false) {
        const chunkedPack pack = chunkedPackOf(v2, testChunkSizes, threshold);
        publishBytes(pack.bytes);
        serveIndex(v1Index ? fileIndexOf(v2, pack.bytes) : pack.index);
    }
    // Installs these entries as version "1" from their pack, big files cut,
    // so that their index is kept beside the installation.
    void installChunked(const entries& v1) {
        publishChunked(v1);
        installServedAsVersion1();
    }
};

struct chunkPair {
    const char* name;
    entries v1;
    entries v2;
    uint64_t mostAsked = 0;  // bytes of the pack; none when 0
    std::function<void(const std::string& game)> damage = nullptr;
    bool v1Index = false;
};

TEST_F(ChunkPatchTest, LeavesThePacksTreeFetchingWhatTheInstalledFilesLack) {
    const entries base = bigBase();
    const std::string& text = base[0].content;
    const std::string& noise = base[2].content;
    const std::string small = randomBytes(12 * 1024, 3);
    const entries grown = withContent(base, 4, small + randomBytes(12 * 1024, 4));
    entries renamed = base;
    renamed[0].name = "data/renamed.pak";
    entries twice = base;
    const std::string half = randomBytes(10 * 1024, 5);
    twice.push_back({.name = "data/twice.pak", .content = half + half, .method = 0});
    const chunkPair pairs[] = {
        {"an edit in place, deflated", base, withContent(base, 0, replaced(text, 20000, std::string(100, 'X'))),
         4 * 1024},
        {"an edit in place, stored", base, withContent(base, 2, replaced(noise, 20000, randomBytes(100, 6))),
         12 * 1024},
        {"an insertion", base, withContent(base, 2, noise.substr(0, 10000) + randomBytes(3000, 7) + noise.substr(10000)),
         3000 + 8 * 1024},
        {"a deletion", base, withContent(base, 0, text.substr(0, 30000) + text.substr(33000)), 4 * 1024},
        {"a file growing past the threshold", withContent(base, 4, small), grown,
         12 * 1024 + 8 * 1024},
        {"a file shrinking below the threshold", grown, withContent(base, 4, small),
         13 * 1024},
        {"a file renamed", base, renamed},
        {"a new file repeating its own chunks", base, twice, 10 * 1024 + 8 * 1024},
        {"a damaged installed file", base, base, 12 * 1024,
         [&](const std::string& g) {
             ASSERT_TRUE(writeWholeFile(joinPath(g, "data/noise.pak"), replaced(noise, 5000, "damage")).ok());
         }},
        {"a missing installed file", base, withContent(base, 0, replaced(text, 20000, "changed")), 0,
         [](const std::string& g) { ASSERT_TRUE(removeFile(joinPath(g, "data/words.pak")).ok()); }},
        {"a version 1 index over the same pack", base, withContent(base, 2, replaced(noise, 20000, "changed")),
         50 * 1024, nullptr, true},
    };
    for (const chunkPair& c : pairs) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(removeTree(data).ok());
        installVersion1(c.v1);
        if (c.damage) c.damage(game());
        publishChunked(c.v2, c.v1Index);
        Result<std::string> installed = install();
        ASSERT_TRUE(installed.ok()) << installed.error().text;
        EXPECT_EQ(installedVersion(game()), "2");
        EXPECT_EQ(gameTree(), packTree());
        EXPECT_FALSE(wholePackFetched()) << "fell back to the pack";
        if (c.mostAsked > 0) {
            EXPECT_LE(bytesAsked(), c.mostAsked);
        }
        expectNoLeftovers();
    }
}

// An edit inside the text, one in the stored file's last chunk and a change
// of the record after it: two ranges, the second joining a chunk and a record.
entries twoRegionsChanged(const entries& base) {
    entries v2 = base;
    v2[0].content = replaced(base[0].content, 20000, std::string(100, 'X'));
    v2[2].content = replaced(base[2].content, base[2].content.size() - 50, randomBytes(50, 9));
    v2[3].content = "after the noise, changed";
    return v2;
}

TEST_F(ChunkPatchTest, FetchesOnlyTheChangedChunksAndRecordsJoinedWhereTheyTouch) {
    const entries v1 = bigBase();
    installVersion1(v1);
    publishChunked(twoRegionsChanged(v1));
    const std::vector<std::string> want = changedRanges(v1, indexText, packBytes.size());
    ASSERT_EQ(want.size(), 2u);
    ASSERT_TRUE(install().ok());
    EXPECT_EQ(packRanges(), want);
    EXPECT_EQ(gameTree(), packTree());
}

// An installation that came with its index keeps it: the kept index tells
// how the installed big files cut, so that they are read once, to rebuild.
// A file changed since then makes its rebuild fail; the files are then cut,
// and the chunk they lack is fetched after the others. A kept index that
// cannot tell the cut leaves the files cut before anything is fetched. The
// damaged chunk lies before every changed one in the pack, so that it is
// the first range asked for when it is known before the fetch.
TEST_F(ChunkPatchTest, TheKeptIndexTellsHowTheInstalledFilesCut) {
    const entries v1 = bigBase();
    const entries v2 = twoRegionsChanged(v1);
    const entries damagedV1 = withContent(v1, 0, replaced(v1[0].content, 500, "damage"));
    const struct {
        const char* name;
        std::function<void(const std::string& kept)> change;
        bool damaged;
        bool told;  // the kept index tells the cut
    } cases[] = {
        {"the kept index, the files as it tells", nullptr, false, true},
        {"the kept index, a file changed since", nullptr, true, true},
        {"a kept index of other chunk sizes",
         [](const std::string& kept) {
             const std::string text = readWholeFile(kept).value();
             ASSERT_TRUE(writeWholeFile(kept, "tavrine-files 2 512 2048 8192" + text.substr(text.find('\n'))).ok());
         },
         true, false},
        {"a kept file that is no index",
         [](const std::string& kept) { ASSERT_TRUE(writeWholeFile(kept, "not an index\n").ok()); }, true, false},
        {"no kept index", [](const std::string& kept) { ASSERT_TRUE(removeFile(kept).ok()); }, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(removeTree(data).ok());
        installChunked(v1);
        const std::string kept = joinPath(data, "game.files");
        ASSERT_TRUE(pathExists(kept));
        if (c.change) c.change(kept);
        if (c.damaged) {
            ASSERT_TRUE(writeWholeFile(joinPath(game(), "data/words.pak"), damagedV1[0].content).ok());
        }
        publishChunked(v2);
        const std::vector<std::string> changed = changedRanges(v1, indexText, packBytes.size());
        const std::vector<std::string> lacking = changedRanges(c.damaged ? damagedV1 : v1, indexText, packBytes.size());
        ASSERT_TRUE(install().ok());
        EXPECT_EQ(packRanges(), lacking);
        EXPECT_EQ(gameTree(), packTree());
        expectNoLeftovers();
        if (!c.damaged) continue;
        ASSERT_EQ(lacking.size(), changed.size() + 1);
        std::string damage;
        for (const std::string& r : lacking) {
            if (std::find(changed.begin(), changed.end(), r) == changed.end()) damage = r;
        }
        const std::vector<std::pair<uint64_t, uint64_t>> asked = rangesInOrder();
        EXPECT_EQ(asked.front() == bounds(damage), !c.told);
        EXPECT_EQ(asked.back() == bounds(damage), c.told);
    }
}

// The first range request goes alone; the others follow once its answer is
// a 206 of the range asked, of the manifest's pack. On a server that ignores
// ranges, or serves another pack, one request is made before the pack.
TEST_F(ChunkPatchTest, TheFirstRangeAnsweredWrongSendsTheRunToThePackAlone) {
    const entries v1 = bigBase();
    const entries v2 = twoRegionsChanged(v1);
    for (const bool v1Index : {true, false}) {
        for (const bool ignored : {true, false}) {
            SCOPED_TRACE(std::string(v1Index ? "version 1 index, " : "chunk index, ") +
                         (ignored ? "ranges ignored" : "another total"));
            ASSERT_TRUE(removeTree(data).ok());
            clearFaults();
            installVersion1(v1);
            publishChunked(v2, v1Index);
            const std::vector<std::string> ranges = changedRanges(v1, indexText, packBytes.size());
            ASSERT_GE(ranges.size(), 2u);
            // The first range asked is the one nearest the pack's start.
            std::vector<std::pair<uint64_t, uint64_t>> sorted;
            for (const std::string& r : ranges) sorted.push_back(bounds(r));
            const auto [first, last] = *std::min_element(sorted.begin(), sorted.end());
            const std::string wrongTotal = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                           std::to_string(packBytes.size() + 1);
            setFaults(ignored ? R"([{"path": "/game/pack.zip", "ignore_range": true}])"
                              : R"([{"path": "/game/pack.zip", "times": 1, "content_range": ")" + wrongTotal + "\"}]");
            Result<std::string> installed = install();
            ASSERT_TRUE(installed.ok()) << installed.error().text;
            EXPECT_EQ(rangesInOrder().size(), 1u);
            EXPECT_TRUE(wholePackFetched());
            EXPECT_EQ(gameTree(), packTree());
            expectNoLeftovers();
        }
    }
}

// The index with the chunk lines of one entry changed: edit(lines) gets
// them in order, each without its line end.
std::string withChunkLines(std::string index, const std::string& name,
                           const std::function<void(std::vector<std::string>&)>& edit) {
    const size_t entry = index.find(" " + name + "\n");
    const size_t begin = index.find('\n', entry) + 1;
    size_t end = begin;
    std::vector<std::string> lines;
    while (index.compare(end, 2, "+ ") == 0) {
        const size_t next = index.find('\n', end);
        lines.push_back(index.substr(end, next - end));
        end = next + 1;
    }
    edit(lines);
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return index.replace(begin, end - begin, text);
}

// A chunk line's fields: "+", digest, size, offset, length.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; in >> f;) out.push_back(f);
    return out;
}

// Adds delta to field k (2 size, 3 offset, 4 length) of a chunk line.
void shift(std::string& line, size_t k, int64_t delta) {
    std::vector<std::string> f = fields(line);
    f[k] = std::to_string(static_cast<int64_t>(std::stoull(f[k])) + delta);
    line = f[0];
    for (size_t i = 1; i < f.size(); ++i) line += " " + f[i];
}

struct chunkFallback {
    const char* name;
    std::function<void(entries& v2)> change = nullptr;
    std::function<void(std::vector<std::string>& textChunks)> spoil = nullptr;  // the text file's chunk lines
    std::function<std::string(std::string index)> spoilIndex = nullptr;
    bool before = false;  // the pack is chosen before any range is asked for
};

// The index's first chunk line, with its line end.
std::string firstChunkLine(const std::string& index) {
    const size_t at = index.find("\n+ ") + 1;
    return index.substr(at, index.find('\n', at) + 1 - at);
}

// Each ends in the pack's installation, with no error: the text file is new
// in version 2, so that all its chunks are fetched.
TEST_F(ChunkPatchTest, AnythingOffInstallsFromThePackWithoutAnError) {
    const entries base = bigBase();
    const std::string text = words(48 * 1024, 10);
    const std::string other(64, 'b');
    const chunkFallback cases[] = {
        {"a chunk whose digest is not its content's", nullptr, [&](auto& c) { c[1].replace(2, 64, other); }},
        {"a chunk with a stray byte after its data", nullptr,
         [](auto& c) {
             shift(c[1], 4, 1);
             shift(c[2], 3, 1);
             shift(c[2], 4, -1);
         }},
        {"a chunk one byte short", nullptr,
         [](auto& c) {
             shift(c[1], 4, -1);
             shift(c[2], 3, -1);
             shift(c[2], 4, 1);
         }},
        {"a stored chunk whose digest is not its content's",
         [](entries& v2) { v2[2].content = randomBytes(40 * 1024, 11); }, nullptr,
         [&](std::string index) {
             return withChunkLines(index, "data/noise.pak", [&](auto& c) { c[0].replace(2, 64, other); });
         }},
        {"a file its chunks do not make", nullptr, nullptr,
         [&](std::string index) { return index.replace(index.find(digestOf(text)), 64, other); }},
        {"more than half of the pack to fetch",
         [](entries& v2) {
             v2[2].content = randomBytes(48 * 1024, 12);
             for (size_t i = 4; i < 10; ++i) v2[i].content = randomBytes(4096, 300 + static_cast<unsigned>(i));
         },
         nullptr, nullptr, true},
        // Indexes whose chunk lines break the format.
        {"chunk sizes that do not add up to the entry's", nullptr, [](auto& c) { shift(c[0], 2, 1); }, nullptr, true},
        {"a gap between chunks", nullptr,
         [](auto& c) {
             shift(c[1], 3, 1);
             shift(c[1], 4, -1);
         },
         nullptr, true},
        {"chunks that overlap", nullptr,
         [](auto& c) {
             shift(c[1], 3, -1);
             shift(c[1], 4, 1);
         },
         nullptr, true},
        {"a chunk reaching into its local header", nullptr,
         [](auto& c) {
             shift(c[0], 3, -1);
             shift(c[0], 4, 1);
         },
         nullptr, true},
        {"a chunk past its entry's record", nullptr, [](auto& c) { shift(c.back(), 4, 1); }, nullptr, true},
        {"a chunk line before any entry line", nullptr, nullptr,
         [](std::string index) { return index.insert(index.find('\n') + 1, firstChunkLine(index)); }, true},
        {"a chunk line after a directory", [](entries& v2) { v2.push_back({.name = "dir/"}); }, nullptr,
         [](std::string index) { return index + firstChunkLine(index); }, true},
        {"chunk sizes out of range", nullptr, nullptr,
         [](std::string index) { return index.replace(0, index.find('\n'), "tavrine-files 2 256 1000 4096"); }, true},
    };
    for (const chunkFallback& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(removeTree(data).ok());
        installVersion1(base);
        entries v2 = withContent(base, 0, text);
        if (c.change) c.change(v2);
        publishChunked(v2);
        if (c.spoil) serveIndex(withChunkLines(indexText, "data/words.pak", c.spoil));
        if (c.spoilIndex) serveIndex(c.spoilIndex(indexText));
        Result<std::string> installed = install();
        ASSERT_TRUE(installed.ok()) << installed.error().text;
        EXPECT_EQ(rangesInOrder().empty(), c.before);
        EXPECT_TRUE(wholePackFetched());
        EXPECT_EQ(gameTree(), packTree());
        expectNoLeftovers();
    }
}

// A run whose every request is cut keeps each chunk that arrived whole and
// asks next for the first one missing; the next run fetches only the rest.
TEST_F(ChunkPatchTest, ACutRunKeepsItsChunksAndTheNextOneFetchesTheRest) {
    const entries v1 = bigBase();
    const std::string& noise = v1[2].content;
    // 24 KiB of new chunks in a row: more than four cut answers can bring.
    const entries v2 = withContent(v1, 2, noise.substr(0, 20000) + randomBytes(24 * 1024, 13) + noise.substr(20000));
    installVersion1(v1);
    const std::set<std::string> oldTree = gameTree();
    publishChunked(v2);
    // A stored chunk's bytes are at most 4096: each answer brings one whole.
    setFaults(R"([{"path": "/game/pack.zip", "cut_after": 4097}])");
    Result<std::string> failed = install();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text, "download failed");
    EXPECT_EQ(gameTree(), oldTree);
    const std::vector<std::pair<uint64_t, uint64_t>> cut = rangesInOrder();
    ASSERT_EQ(cut.size(), 4u);
    for (size_t i = 1; i < cut.size(); ++i) {
        EXPECT_GT(cut[i].first, cut[i - 1].first) << "asked again for a chunk kept";
        EXPECT_EQ(cut[i].second, cut[0].second);
    }
    clearFaults();
    clearRequestLog();
    ASSERT_TRUE(install().ok());
    for (const auto& [first, last] : rangesInOrder()) EXPECT_GT(first, cut.back().first);
    EXPECT_FALSE(wholePackFetched());
    EXPECT_EQ(gameTree(), packTree());
    expectNoLeftovers();
}

// A run that fails after making a file from chunks leaves it in the store:
// the next one uses it and asks for nothing.
TEST_F(ChunkPatchTest, AFileMadeFromChunksServesTheNextRun) {
    const entries v1 = bigBase();
    installVersion1(v1);
    publishChunked(withContent(v1, 2, replaced(v1[2].content, 20000, "changed")));
    const std::string gameDir = game();
    setFileFaults([&](fileOperation op, std::string_view path) -> unsigned long {
        return op == fileOperation::rename && path == gameDir ? missingFileError : 0;
    });
    Result<std::string> failed = install();
    setFileFaults({});
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(rangesInOrder().empty());
    // Without the file made, its chunks would be asked for again.
    ASSERT_TRUE(removeFile(joinPath(game(), "data/noise.pak")).ok());
    clearRequestLog();
    ASSERT_TRUE(install().ok());
    EXPECT_TRUE(packRanges().empty());
    EXPECT_EQ(gameTree(), packTree());
    expectNoLeftovers();
}

// The content's deflate, fully flushed after its first 3000 bytes: the
// first chunk's bytes and the last's, each inflating on its own.
struct twoChunks {
    std::string content = words(8000, 20);
    flushedDeflate deflated = deflateFlushed(content, {3000});
    std::string first() const { return deflated.data.substr(0, deflated.flushedAt[0]); }
    std::string last() const { return deflated.data.substr(deflated.flushedAt[0]); }
};

// Content whose deflate is exactly as long as itself: zeros, then noise.
std::string deflatesToItsOwnLength() {
    const std::string noise = randomBytes(300, 21);
    for (size_t zeros = 0; zeros < 200; ++zeros) {
        const std::string content = std::string(zeros, '\0') + noise;
        if (deflateFlushed(content, {}).data.size() == content.size()) return content;
    }
    return {};
}

TEST(ChunkDecoder, TakesAChunkAsItIsOrInflatedOnItsOwnAndChecksIt) {
    const twoChunks two;
    const std::string head = two.content.substr(0, 3000);
    const std::string tail = two.content.substr(3000);
    const std::string even = deflatesToItsOwnLength();
    ASSERT_FALSE(even.empty());
    const std::string stored = randomBytes(2000, 22);
    const struct {
        const char* name;
        std::string bytes;
        std::string content;
        bool ok;
        std::string digest = "";  // the content's when empty
    } cases[] = {
        {"stored, taken as is", stored, stored, true},
        {"deflated, fully flushed", two.first(), head, true},
        {"deflated, the entry's last", two.last(), tail, true},
        {"deflated as long as its content", deflateFlushed(even, {}).data, even, true},
        {"a stray byte after the flush", two.first() + two.last().substr(0, 1), head, false},
        {"one byte short", two.first().substr(0, two.first().size() - 1), head, false},
        {"bytes after the last block", two.last() + "x", tail, false},
        {"stored, another digest", stored, stored, false, digestOf("other")},
        {"deflated, another digest", two.first(), head, false, digestOf("other")},
    };
    tempDir tmp;
    const std::string path = joinPath(tmp.path(), "chunk");
    std::vector<char> scratch(1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const chunkLine line{*digestFromText(c.digest.empty() ? digestOf(c.content) : c.digest), c.content.size(), 0,
                             c.bytes.size()};
        Result<recordDecoder> d = startChunk(line, path);
        ASSERT_TRUE(d.ok()) << d.error().text;
        Status fed;
        // Small pieces: a chunk's bytes arrive in any split.
        for (size_t at = 0; at < c.bytes.size() && fed; at += 7) {
            Result<size_t> took = feedRecord(*d, c.bytes.data() + at, std::min<size_t>(7, c.bytes.size() - at), scratch);
            if (!took) fed = took.error();
            else if (*took < std::min<size_t>(7, c.bytes.size() - at)) fed = Error{"piece not taken"};
        }
        if (fed) fed = finishRecord(*d, scratch);
        EXPECT_EQ(fed.ok(), c.ok) << (fed ? "" : fed.error().text);
        if (c.ok) {
            EXPECT_EQ(readWholeFile(path).value(), c.content);
        }
    }
}

}  // namespace
