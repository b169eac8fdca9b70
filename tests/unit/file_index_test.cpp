// The pack's file index: versions 1 and 2 read exactly, and any departure,
// from a stray space to records that share bytes, refused with one text.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <tuple>

#include <zlib.h>

#include "install/file_index.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/download_fixture.h"
#include "tests/unit/file_index_writer.h"
#include "tests/unit/tempdir.h"

namespace {

// One row of a table of cases. The name only labels a failure through SCOPED_TRACE; text is a
// whole index, first line included.
struct indexCase {
    const char* name;
    std::string text;
    bool ok;  // read; otherwise refused as malformed
};

// Reads each case's text as the index of a pack of packSize bytes, from
// memory and from a file.
void expectReadOrRefused(std::span<const indexCase> cases, uint64_t packSize) {
    // Each case rewrites this one file, so the file always holds the text of the case being tried.
    const std::string path = joinPath(makeTempDir(), "index");
    for (const indexCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeWholeFile(path, c.text).ok());
        // The same expectation holds for both readers, so a rule kept by only one of them fails
        // here.
        for (bool fromFile : {false, true}) {
            Result<fileIndex> got = fromFile ? readFileIndexFile(path, packSize) : readFileIndex(c.text, packSize);
            // A failed assertion leaves only this helper: the remaining cases are skipped, but the
            // calling test runs on. The error is asked for only when there is one.
            ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? "read" : got.error().text);
            if (!c.ok) {
                EXPECT_EQ(got.error().text, "file index: malformed");
            }
        }
    }
}

TEST(FileIndex, ReadsTheFormatAndRefusesAnyDeparture) {
    const std::string sha(64, 'a');
    // The SHA-256 of no bytes. A directory line must carry it: "d/" with size 0 is read with this
    // digest and refused with sha.
    const std::string emptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const std::string head = "tavrine-files 1\n";
    // A record takes at least 30 bytes of local header plus its name, so "d/" fits in 32 while "a"
    // does not fit in 30. Offset 990 with length 40 would end at 1030, past the 1000 bytes of the
    // pack. The name is whatever follows the single space after the length, up to the line feed:
    // it may begin or end with spaces, and a carriage return before the line feed belongs to it,
    // which is why that last case is read.
    const indexCase cases[] = {
        {"two lines", head + sha + " 5 0 40 a b.txt\n" + emptySha + " 0 40 32 d/\n", true},
        {"no lines", head, true},
        {"name with spaces kept whole", head + sha + " 1 0 60  two  spaces \n", true},
        {"wrong first line", "tavrine-files 2\n" + sha + " 5 0 40 a\n", false},
        {"no final line feed", head + sha + " 5 0 40 a", false},
        {"upper-case digest", head + std::string(64, 'A') + " 5 0 40 a\n", false},
        {"short digest", head + sha.substr(1) + " 5 0 40 a\n", false},
        {"leading zero", head + sha + " 05 0 40 a\n", false},
        {"sign", head + sha + " +5 0 40 a\n", false},
        {"double space", head + sha + "  5 0 40 a\n", false},
        {"missing name", head + sha + " 5 0 40\n", false},
        {"empty name", head + sha + " 5 0 40 \n", false},
        {"beyond the pack", head + sha + " 5 990 40 a\n", false},
        {"shorter than a header", head + sha + " 5 0 30 a\n", false},
        {"number past 64 bits", head + sha + " 99999999999999999999 0 40 a\n", false},
        {"directory with content", head + sha + " 0 0 40 d/\n", false},
        {"carriage return line end", head + sha + " 5 0 40 a\r\n", true},
    };
    expectReadOrRefused(cases, 1000);
    // The table tells only read from refused, so the first case is read once more to look at its
    // fields.
    Result<fileIndex> two = readFileIndex(cases[0].text, 1000);
    ASSERT_TRUE(two.ok());
    ASSERT_EQ(two->lines.size(), 2u);
    EXPECT_EQ(two->lines[0].name, "a b.txt");
    EXPECT_EQ(two->lines[0].size, 5u);
    EXPECT_EQ(two->lines[0].length, 40u);
    EXPECT_EQ(two->lines[1].offset, 40u);
    EXPECT_EQ(two->lines[1].name, "d/");
}

// These two must stay above storedEntry, stored and deflated: globals of one file are initialized
// in order, and entry() and chunk() read the digests while those are being built.
const std::string digestA(64, 'a');
const std::string digestB(64, 'b');

// An entry line whose digest is digestA whatever the size, so it cannot serve for a directory,
// which needs the digest of no bytes.
std::string entry(uint64_t size, uint64_t offset, uint64_t length, const std::string& name) {
    return digestA + " " + std::to_string(size) + " " + std::to_string(offset) + " " + std::to_string(length) + " " +
           name + "\n";
}

// A chunk line carries no name: it belongs to the entry line above it. Its different digest shows
// whether a reader mixes up the two kinds.
std::string chunk(uint64_t size, uint64_t offset, uint64_t length) {
    return "+ " + digestB + " " + std::to_string(size) + " " + std::to_string(offset) + " " + std::to_string(length) +
           "\n";
}

// A pack of 10,000 bytes: "é.bin" (300 bytes stored, its data from 36, the
// name being 6 bytes) and "d.bin" (5,000 bytes deflated into 1,700, after an
// extra field of 4 bytes).
const std::string head2 = "tavrine-files 2 64 256 1024\n";
// The data may begin at 30 + 6 = 36 and ends at 336; the record runs on to 352, which leaves 16
// bytes after the data for the cases that stretch the last chunk.
const std::string storedEntry = entry(300, 0, 352, "é.bin");
// The chunks follow each other without a gap, 36 to 136 and 136 to 336, and their sizes add up to
// the entry's: 100 + 200 = 300.
const std::string stored = storedEntry + chunk(100, 36, 100) + chunk(200, 136, 200);
// Header and name end at 352 + 30 + 5 = 387, and the extra field moves the data to 391. A first
// chunk may therefore start later than the name's end, but not earlier. The stored lengths add up
// to 1,700, the sizes to 5,000.
const std::string deflated = entry(5000, 352, 1800, "d.bin") + chunk(3000, 391, 1000) + chunk(2000, 1391, 700);

TEST(FileIndex, ReadsVersion2AndRefusesEachBrokenRule) {
    // Starts at 2200, where the record of "w" (2152 + 48) ends, so the two can stand in one index.
    const std::string dir = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 0 2200 40 d/\n";
    // Most refused rows break one rule by the smallest step. A chunk at 35 would pass if "é.bin"
    // were counted as 5 characters instead of 6 bytes. 136 + 216 ends exactly at 352 and is read;
    // 217 is one too many. UINT64_MAX + 1 wraps to 0, so a bound checked by plain addition would
    // let that chunk in. The stored record ends at 352, so one starting at 351 shares a byte with
    // it; in version 1, 60 + 41 = 101 reaches into the record at 100.
    const indexCase cases[] = {
        {"stored and deflated chunks, a whole record, a directory",
         head2 + stored + deflated + entry(7, 2152, 48, "w") + dir, true},
        {"no lines", head2, true},
        {"largest sizes", "tavrine-files 2 33554431 33554432 67108864\n" + stored, true},
        {"records listed out of order", head2 + deflated + stored, true},
        {"min below 64", "tavrine-files 2 63 256 1024\n", false},
        {"avg not a power of two", "tavrine-files 2 64 200 1024\n", false},
        {"min not below avg", "tavrine-files 2 256 256 1024\n", false},
        {"avg not below max", "tavrine-files 2 64 1024 1024\n", false},
        {"max over 64 MiB", "tavrine-files 2 64 256 67108865\n", false},
        {"a size missing", "tavrine-files 2 64 256\n", false},
        {"a size with a leading zero", "tavrine-files 2 064 256 1024\n", false},
        {"trailing space after the sizes", "tavrine-files 2 64 256 1024 \n", false},
        {"a chunk line before any entry", head2 + chunk(100, 36, 100) + stored, false},
        {"a chunk line after a directory", head2 + dir + chunk(1, 2236, 1), false},
        {"sizes short of the entry's", head2 + storedEntry + chunk(100, 36, 100) + chunk(199, 136, 199), false},
        {"sizes past the entry's", head2 + storedEntry + chunk(100, 36, 100) + chunk(201, 136, 201), false},
        {"an empty chunk", head2 + storedEntry + chunk(0, 36, 0) + chunk(300, 36, 300), false},
        {"no stored bytes", head2 + storedEntry + chunk(100, 36, 0) + chunk(200, 36, 200), false},
        {"a gap", head2 + storedEntry + chunk(100, 36, 100) + chunk(200, 137, 200), false},
        {"an overlap", head2 + storedEntry + chunk(100, 36, 100) + chunk(200, 135, 200), false},
        {"before the data (the name counted in bytes)", head2 + storedEntry + chunk(300, 35, 300), false},
        {"to the record's last byte", head2 + storedEntry + chunk(100, 36, 100) + chunk(200, 136, 216), true},
        {"past the record", head2 + storedEntry + chunk(100, 36, 100) + chunk(200, 136, 217), false},
        {"at an offset past 64 bits' reach", head2 + entry(1, 0, 40, "a") + chunk(1, UINT64_MAX, 1), false},
        {"chunk lines in version 1", "tavrine-files 1\n" + stored, false},
        {"an upper-case chunk digest", head2 + entry(1, 0, 40, "a") + "+ " + std::string(64, 'B') + " 1 31 1\n", false},
        {"a chunk line with a carriage return", head2 + entry(1, 0, 40, "a") + "+ " + digestB + " 1 31 1\r\n", false},
        {"a chunk line without the mark's space", head2 + entry(1, 0, 40, "a") + "+" + digestB + " 1 31 1\n", false},
        {"records sharing a byte", head2 + stored + entry(7, 351, 48, "w"), false},
        {"records sharing a byte, listed out of order", head2 + entry(7, 351, 48, "w") + stored, false},
        {"a record repeated", "tavrine-files 1\n" + entry(7, 0, 48, "w") + entry(7, 0, 48, "w"), false},
        {"version 1 records sharing a byte", "tavrine-files 1\n" + entry(7, 100, 48, "w") + entry(7, 60, 41, "v"),
         false},
    };
    // No record in the table ends past 2,240, so the pack's end is never what refuses a case.
    expectReadOrRefused(cases, 10000);
}

TEST(FileIndex, GivesVersion2SizesAndChunks) {
    Result<fileIndex> got = readFileIndex(head2 + stored + deflated + entry(7, 2152, 48, "w"), 10000);
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(got->sizes.min, 64u);
    EXPECT_EQ(got->sizes.avg, 256u);
    EXPECT_EQ(got->sizes.max, 1024u);
    ASSERT_EQ(got->lines.size(), 3u);
    EXPECT_EQ(got->lines[0].name, "é.bin");
    ASSERT_EQ(got->lines[1].chunks.size(), 2u);
    // The second chunk starts where the first one ends: 391 + 1000 = 1391.
    const chunkLine& second = got->lines[1].chunks[1];
    EXPECT_EQ(digestHex(second), digestB);
    EXPECT_EQ(second.size, 2000u);
    EXPECT_EQ(second.offset, 1391u);
    EXPECT_EQ(second.length, 700u);
    EXPECT_TRUE(got->lines[2].chunks.empty());
    Result<fileIndex> v1 = readFileIndex("tavrine-files 1\n" + entry(7, 2152, 48, "w"), 10000);
    ASSERT_TRUE(v1.ok());
    // Version 1 states no chunk sizes, and they read as zero.
    EXPECT_EQ(v1->sizes.avg, 0u);
}

// 64 MiB of lines that name the same records over and over: one line
// (each record starting inside the one before), or two in turn (each out of
// order with the one before, found only once sorted).
TEST(FileIndex, RefusesALargeIndexOfRepeatedLines) {
    const std::string one = entry(7, 0, 48, "w");
    // "v" covers 1000 to 1048 and "w" 0 to 48, so no two neighbouring lines overlap; only the
    // repeats do.
    const std::string two = entry(7, 1000, 48, "v") + one;
    for (const std::string& head : {std::string("tavrine-files 1\n"), head2}) {
        for (const std::string& lines : {one, two}) {
            std::string text = head;
            // Only whole lines are added and the text stays within fileIndexLimit, so neither a
            // cut last line nor a length over the limit is there to cause the refusal.
            text.reserve(fileIndexLimit);
            while (text.size() + lines.size() <= fileIndexLimit) text += lines;
            Result<fileIndex> got = readFileIndex(text, 10000);
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().text, "file index: malformed");
        }
    }
}

// A chunk's stored bytes inflated from an empty window, on their own; one
// byte of room beyond size shows a chunk that gives more.
std::string inflateAlone(const std::string& raw, uint64_t size) {
    // Failures come back as text in place of the content; the caller compares digests, so they
    // show up there as a mismatch.
    z_stream z{};
    // Negative window bits mean raw deflate data without a zlib header, as a zip archive stores
    // it. The window starts empty, so a reference back into an earlier chunk is an error.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "inflateInit2 failed";
    std::string out(size + 1, '\0');
    // The cast only satisfies zlib's pointer type; inflate does not write to its input.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    inflateEnd(&z);
    // Z_OK is the normal result for a chunk that ends at a flush, Z_STREAM_END for the one that
    // ends the stream. Input left over means that the output filled up or the stream ended too
    // early.
    if ((rc != Z_OK && rc != Z_STREAM_END) || z.avail_in != 0) return "inflate failed";
    out.resize(z.total_out);
    return out;
}

// Text that deflates well, unlike random bytes.
std::string words(size_t n, unsigned seed) {
    std::string text = randomBytes(n, seed);
    // Nine letters in place of 256 byte values leave little over 3 bits of information a byte. The
    // cast keeps the index from going negative where char is signed.
    for (char& c : text) c = " etaoinsh"[static_cast<unsigned char>(c) % 9];
    return text;
}

// The lines' names and chunks are the index's own: they outlive the text
// read and stay with the index when it moves.
TEST(FileIndex, HoldsNamesAndChunksAfterTheTextGoes) {
    std::string text = head2 + stored + deflated + entry(7, 2152, 48, "w");
    Result<fileIndex> read = readFileIndex(text, 10000);
    ASSERT_TRUE(read.ok()) << read.error().text;
    // Overwriting the buffer before giving it up makes a name that still points into it read as
    // "x", not as the old bytes by luck.
    text.assign(text.size(), 'x');
    text = std::string();
    const fileIndex moved = std::move(*read);
    ASSERT_EQ(moved.lines.size(), 3u);
    EXPECT_EQ(moved.lines[0].name, "é.bin");
    EXPECT_EQ(moved.lines[2].name, "w");
    ASSERT_EQ(moved.lines[1].chunks.size(), 2u);
    EXPECT_EQ(digestHex(moved.lines[1].chunks[1]), digestB);
    EXPECT_EQ(moved.lines[1].chunks[1].offset, 1391u);
    EXPECT_EQ(digestHex(moved.lines[2]), digestA);
}

// A file is read in blocks of 1 MiB: lines cross their ends, and a name
// longer than a block grows it. What is read is what the text gives.
TEST(FileIndex, ReadsAFileInBlocksAsItsText) {
    std::string text = head2;
    uint64_t offset = 0;
    for (int i = 0; i < 40000; ++i) {
        const std::string name = "dir" + std::to_string(i % 7) + "/file " + std::to_string(i) + ".bin";
        text += entry(7, offset, 100, name);
        // offset has already moved on to the record's end, so the chunks lie at 50 to 70 and 70 to
        // 90 of the record. Header and longest name take 30 + 19 = 49 bytes, and the sizes 3 + 4
        // make the entry's 7. Every third entry stays without chunks.
        offset += 100;
        // Two chunks inside the record, after the name (at most 19 bytes).
        if (i % 3 != 0) text += chunk(3, offset - 50, 20) + chunk(4, offset - 30, 20);
    }
    const std::string longName(1536 * 1024, 'n');
    // The long name's record is the shortest allowed, header and name with nothing after them.
    text += entry(7, offset, 30 + longName.size(), longName) + entry(7, offset + 30 + longName.size(), 100, "last");
    // The last record ends exactly at the pack's end: 30 for the long name's header plus 100 for
    // "last" make the 130.
    const uint64_t packSize = offset + 130 + longName.size();
    const std::string path = joinPath(makeTempDir(), "game.files");
    ASSERT_TRUE(writeWholeFile(path, text).ok());
    Result<fileIndex> fromText = readFileIndex(text, packSize);
    Result<fileIndex> fromFile = readFileIndexFile(path, packSize);
    ASSERT_TRUE(fromText.ok()) << fromText.error().text;
    ASSERT_TRUE(fromFile.ok()) << fromFile.error().text;
    ASSERT_EQ(fromFile->lines.size(), 40002u);
    ASSERT_EQ(fromFile->lines.size(), fromText->lines.size());
    for (size_t i = 0; i < fromText->lines.size(); ++i) {
        const indexLine& a = fromText->lines[i];
        const indexLine& b = fromFile->lines[i];
        ASSERT_EQ(b.name, a.name) << "line " << i;
        ASSERT_EQ(std::tie(b.sha256, b.size, b.offset, b.length), std::tie(a.sha256, a.size, a.offset, a.length));
        ASSERT_EQ(b.chunks.size(), a.chunks.size()) << "line " << i;
        for (size_t k = 0; k < a.chunks.size(); ++k) EXPECT_EQ(b.chunks[k].offset, a.chunks[k].offset);
    }
    EXPECT_EQ(fromFile->lines[40000].name, longName);
    EXPECT_EQ(fromFile->lines[40001].name, "last");
}

// Read for some names: their entries with their chunks, in order, the
// other lines skipped; a line out of the format refuses the whole. Records
// are not held against any pack.
TEST(FileIndex, ReadsTheEntriesOfSomeNames) {
    const std::string path = joinPath(makeTempDir(), "game.files");
    const auto wanted = [](std::string_view name) { return name != "d.bin"; };
    // "é.bin" is listed twice with the same bytes, which readFileIndex would refuse; here both
    // entries are given.
    ASSERT_TRUE(writeWholeFile(path, head2 + stored + deflated + entry(7, 2152, 48, "w") + stored).ok());
    Result<namedEntries> got = readNamedEntries(path, wanted);
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(got->sizes.avg, 256u);
    const std::vector<namedEntry>& e = got->entries;
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(std::tie(e[0].name, e[1].name, e[2].name), std::make_tuple("é.bin", "w", "é.bin"));
    EXPECT_EQ(e[0].size, 300u);
    // Two, not four: the chunk lines of the skipped "d.bin" must not end up with the entry before
    // it.
    ASSERT_EQ(e[0].chunks.size(), 2u);
    EXPECT_EQ(e[0].chunks[1].offset, 136u);
    EXPECT_TRUE(e[1].chunks.empty());
    EXPECT_EQ(e[2].chunks.size(), 2u);
    // A chunk line short of a number, an entry line with nothing but a name, and a wrong first
    // line. In the first, good entries come before the fault, and they are not given either.
    for (const std::string& broken : {head2 + stored + "+ " + digestB + " 1 2\n", head2 + "w\n", std::string("x\n")}) {
        ASSERT_TRUE(writeWholeFile(path, broken).ok());
        Result<namedEntries> refused = readNamedEntries(path, wanted);
        ASSERT_FALSE(refused.ok()) << broken;
        EXPECT_EQ(refused.error().text, "file index: malformed");
    }
}

// The tests' publisher writes chunk lines the reader takes, over stored and
// flushed deflated data that gives each chunk's content on its own.
TEST(FileIndex, ReadsTheTestPublishersVersion2WithChunksThatStandAlone) {
    const chunkSizes sizes{256, 1024, 4096};
    const std::string text = words(40000, 2);
    const std::vector<zipWriterEntry> entries = {
        {.name = "stored.bin", .content = randomBytes(30000, 1), .method = 0},
        {.name = "dir/"},
        {.name = "flushed.txt", .content = text, .flushAt = chunkEnds(text, sizes)},
        {.name = "whole.txt", .content = words(20000, 3)},
        {.name = "small.bin", .content = randomBytes(999, 4), .method = 0},
    };
    const std::string pack = zipBytes(entries);
    // With a threshold of 1000, "small.bin" at 999 bytes stays a whole record; "whole.txt" is
    // large enough but was deflated without flushes.
    Result<fileIndex> index = readFileIndex(fileIndexV2Of(entries, pack, sizes, 1000), pack.size());
    ASSERT_TRUE(index.ok()) << index.error().text;
    ASSERT_EQ(index->lines.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const indexLine& l = index->lines[i];
        SCOPED_TRACE(l.name);
        // Only "stored.bin" and "flushed.txt" are cut into chunks.
        EXPECT_EQ(l.chunks.size() > 1, i == 0 || i == 2);
        std::string content;
        for (const chunkLine& c : l.chunks) {
            const std::string stored = pack.substr(c.offset, c.length);
            // Equal lengths alone do not prove a chunk is stored as it is, since deflated data can
            // happen to have the same length, so the digest decides.
            const bool asIs = c.length == c.size && digestOf(stored) == digestHex(c);
            const std::string got = asIs ? stored : inflateAlone(stored, c.size);
            EXPECT_EQ(digestOf(got), digestHex(c)) << "chunk at " << c.offset;
            content += got;
        }
        if (!l.chunks.empty()) {
            // Joined in order, the chunks must give the entry's full content, which the separate
            // digests would not show if one were missing.
            EXPECT_EQ(content, entries[i].content);
        }
    }
}

}  // namespace
