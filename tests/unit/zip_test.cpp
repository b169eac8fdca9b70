/*
 * Builds ZIP archives with the test writer, sound or with one field falsified, and checks how they
 * are listed and read. Reading has three stages, and the tests pin down which one reports a
 * problem: openZip checks the end record and the central directory, openEntry compares an entry
 * with its local header, and readEntry hands out content and checks its length and CRC-32. The
 * expected error texts are exact, so rewording a message in the reader means changing it here too.
 */
#include "platform/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/tempdir.h"
#include "tests/unit/zip_writer.h"

namespace {

// The Unix mode sits in the upper 16 bits of the external attributes. The lower half stays zero
// here, so the DOS directory bit 0x10 is not set and only the mode can mark a directory.
constexpr uint32_t unixDirectory = 040755u << 16;
constexpr uint32_t unixFile = 0100644u << 16;
constexpr uint32_t unixSymlink = 0120777u << 16;

// The same seed gives the same bytes on each run, since the standard fixes the output of mt19937.
// Deflate can hardly shrink them, so the compressed data stays about as long as the content.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

uint32_t crcOf(const std::string& s) {
    return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

struct zipFixture : ::testing::Test {
    std::string dir = makeTempDir();
    std::string archivePath = joinPath(dir, "test.zip");

    // Each call overwrites the same test.zip, so a test finishes with one archive before it opens
    // the next.
    Result<zipArchive> open(const std::string& bytes) {
        EXPECT_TRUE(writeWholeFile(archivePath, bytes).ok());
        return openZip(archivePath);
    }
};

// Both fields can be set at once: content then holds what arrived before the failure.
struct readOutcome {
    std::string content;
    std::string error;  // empty when the content ended cleanly
};

// Reads the entry to its end in chunks of the given size.
readOutcome readAll(zipArchive& archive, size_t index, size_t chunk = 64 * 1024) {
    // A refusal by openEntry lands in the same error field as a failed read, with empty content. A
    // test that must tell the two apart calls openEntry itself.
    Result<zipEntryReader> reader = openEntry(archive, index);
    if (!reader) return {"", reader.error().text};
    readOutcome out;
    std::vector<char> buf(chunk);
    for (;;) {
        Result<size_t> got = readEntry(*reader, buf.data(), buf.size());
        if (!got) {
            out.error = got.error().text;
            // A failed reader keeps failing rather than pretending to end.
            Result<size_t> again = readEntry(*reader, buf.data(), buf.size());
            EXPECT_FALSE(again.ok()) << "read after failure succeeded";
            return out;
        }
        // A successful read of 0 bytes is the end of the entry. Length and checksum errors come as
        // a failed read instead, so reaching this line means that the checks passed.
        if (*got == 0) return out;
        out.content.append(buf.data(), *got);
    }
}

// Little-endian patch of n bytes at offset.
void patch(std::string& bytes, size_t offset, uint64_t value, int n) {
    // Writes the lowest byte first: 0x04034b51 with n = 4 becomes 51 4B 03 04. The range is not
    // checked, so offset + n must lie within the string.
    for (int i = 0; i < n; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

TEST_F(zipFixture, listsEntriesInDirectoryOrderWithTheirFields) {
    const std::string big = randomBytes(1000, 1);
    Result<zipArchive> archive = open(zipBytes({
        {.name = "b.txt", .content = "hello", .method = 0, .hostSystem = 0, .externalAttributes = 0x20},
        {.name = "a/", .method = 0, .externalAttributes = unixDirectory},
        {.name = "a/c.bin", .content = big, .externalAttributes = unixFile},
    }));
    ASSERT_TRUE(archive.ok()) << archive.error().text;
    const auto& e = archive->entries;
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].name, "b.txt");
    EXPECT_EQ(e[1].name, "a/");
    EXPECT_EQ(e[2].name, "a/c.bin");
    EXPECT_EQ(e[0].method, 0);
    EXPECT_EQ(e[0].size, 5u);
    EXPECT_EQ(e[0].compressedSize, 5u);
    // The known CRC-32 of "hello", written out so that this check does not depend on crcOf.
    EXPECT_EQ(e[0].crc32, 0x3610a686u);
    EXPECT_EQ(e[0].localOffset, 0u);
    EXPECT_EQ(e[0].hostSystem, 0);
    EXPECT_EQ(e[0].externalAttributes, 0x20u);
    // This entry sets neither method nor host system, so 8 (deflate) and 3 (Unix) are the writer's
    // defaults. Other tests rely on them too.
    EXPECT_EQ(e[2].method, 8);
    EXPECT_EQ(e[2].size, 1000u);
    EXPECT_EQ(e[2].crc32, crcOf(big));
    EXPECT_EQ(e[2].hostSystem, 3);
    EXPECT_EQ(e[2].externalAttributes, unixFile);
    // The entry before has a two-byte name and no content, so its local header of 30 bytes plus
    // the name is all that lies between the two offsets.
    EXPECT_EQ(e[2].localOffset, e[1].localOffset + 30 + 2);
    EXPECT_FALSE(e[0].isDirectory);
    EXPECT_TRUE(e[1].isDirectory);
    EXPECT_FALSE(e[2].isDirectory);
}

TEST_F(zipFixture, directoryFlagFollowsNameHostAndAttributes) {
    struct flagCase {
        std::string name;
        uint8_t host;
        uint32_t attributes;
        bool directory;
    };
    // Rule 1: a name ending in a slash is a directory. Rule 2: hosts 0, 11 and 14 are judged by
    // the DOS bit 0x10. Rule 3: hosts 3 and 19 are judged by the file type in the upper 16 bits.
    // So 0x10 makes a directory on host 0 but not on host 3 or 10.
    const std::vector<flagCase> cases = {
        {"slash/", 10, 0, true},                      // rule 1, whatever the host
        {"slash-unix-file/", 3, unixFile, true},      // rule 1 wins over the file type
        {"dos", 0, 0x10, true},                       // rule 2
        {"ntfs", 11, 0x10 | 0x20, true},
        {"vfat", 14, 0x10, true},
        {"dos-file", 0, 0x20, false},
        {"dos-unix-bits", 0, unixDirectory & ~0x10u, false},  // Unix bits mean nothing on DOS hosts
        {"unix", 3, unixDirectory, true},             // rule 3
        {"macos", 19, unixDirectory, true},
        {"unix-file", 3, unixFile, false},
        {"unix-symlink", 3, unixSymlink, false},      // a link is a plain file
        {"unix-dos-bit", 3, 0x10, false},             // the DOS bit means nothing on Unix hosts
        {"other-host-dos-bit", 10, 0x10, false},      // only rule 1 for other hosts
        {"other-host-unix-dir", 6, unixDirectory, false},
    };
    std::vector<zipWriterEntry> entries;
    for (const flagCase& c : cases) {
        entries.push_back({.name = c.name, .method = 0, .hostSystem = c.host, .externalAttributes = c.attributes});
    }
    Result<zipArchive> archive = open(zipBytes(entries));
    ASSERT_TRUE(archive.ok()) << archive.error().text;
    // Must stop the test on a mismatch, because the loop below pairs entries and cases by index.
    ASSERT_EQ(archive->entries.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(archive->entries[i].isDirectory, cases[i].directory) << cases[i].name;
    }
}

TEST_F(zipFixture, streamsStoredAndDeflatedContent) {
    // The random entry compresses to more than one 256 KiB input buffer.
    const std::vector<zipWriterEntry> entries = {
        {.name = "stored", .content = "plain text", .method = 0},
        {.name = "random", .content = randomBytes(700 * 1024, 2)},
        {.name = "repetitive", .content = std::string(3 << 20, 'z')},
        {.name = "stored-random", .content = randomBytes(600 * 1024, 3), .method = 0},
        {.name = "empty-stored", .method = 0},
        {.name = "empty-deflated"},
    };
    Result<zipArchive> archive = open(zipBytes(entries));
    ASSERT_TRUE(archive.ok()) << archive.error().text;
    // 4093 is odd, so reads of that size drift across the borders of the 256 KiB input buffer,
    // while the second size matches that buffer exactly.
    for (size_t chunk : {size_t{4093}, size_t{256 * 1024}}) {
        for (size_t i = 0; i < entries.size(); ++i) {
            readOutcome out = readAll(*archive, i, chunk);
            EXPECT_EQ(out.error, "") << entries[i].name;
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, up to 3 MiB
            // each, on a failure.
            EXPECT_TRUE(out.content == entries[i].content) << entries[i].name << " with chunk " << chunk;
        }
    }
}

TEST_F(zipFixture, checksumAndLengthMismatchesFail) {
    const std::string content = randomBytes(100 * 1024, 4);
    struct mismatchCase {
        const char* what;
        zipWriterEntry entry;
        const char* error;
        bool wholeContentFirst;  // the content arrives in full before the error
    };
    // A wrong CRC or a missing byte can only show once the content has ended, so everything has
    // been handed out by then. With a recorded size of 102390 for 102400 bytes the reader has to
    // stop early, and only the upper bound on what it returned is checked.
    const std::vector<mismatchCase> cases = {
        {"stored, wrong CRC", {.name = "x", .content = content, .method = 0, .crc = 1}, "zip: CRC-32 mismatch in x", true},
        {"deflated, wrong CRC", {.name = "x", .content = content, .crc = 1}, "zip: CRC-32 mismatch in x", true},
        {"stored, recorded longer", {.name = "x", .content = content, .method = 0, .size = content.size() + 1},
         "zip: length mismatch in x", true},
        {"deflated, recorded longer", {.name = "x", .content = content, .size = content.size() + 1},
         "zip: length mismatch in x", true},
        {"stored, recorded shorter", {.name = "x", .content = content, .method = 0, .size = content.size() - 10},
         "zip: length mismatch in x", false},
        {"deflated, recorded shorter", {.name = "x", .content = content, .size = content.size() - 10},
         "zip: length mismatch in x", false},
    };
    for (const mismatchCase& c : cases) {
        Result<zipArchive> archive = open(zipBytes({c.entry}));
        ASSERT_TRUE(archive.ok()) << c.what << ": " << archive.error().text;
        readOutcome out = readAll(*archive, 0);
        EXPECT_EQ(out.error, c.error) << c.what;
        if (c.wholeContentFirst) {
            EXPECT_TRUE(out.content == content) << c.what;
        } else {
            // Never more than the directory promised.
            EXPECT_LE(out.content.size(), c.entry.size.value()) << c.what;
        }
    }
}

// Readers take turns with one decompression stream: an entry that failed or
// was left half read must not leak into the next, and entries read at the
// same time must each get their own.
TEST_F(zipFixture, entriesDoNotShareDecompressionState) {
    const std::string a = randomBytes(300 * 1024, 6);
    const std::string b = std::string(1 << 20, 'b') + randomBytes(1000, 7);
    Result<zipArchive> archive = open(zipBytes({
        {.name = "cut", .content = a, .compressed = 1000},
        {.name = "a", .content = a},
        {.name = "b", .content = b},
    }));
    ASSERT_TRUE(archive.ok()) << archive.error().text;
    // Comes first on purpose: the failure leaves decompression in the middle of a stream just
    // before other entries are read.
    EXPECT_EQ(readAll(*archive, 0).error, "zip: compressed data ends early in cut");
    {
        // Takes at most 4096 bytes of an entry of over 1 MiB. The enclosing block destroys the
        // reader while it is unfinished, before the next ones are opened.
        Result<zipEntryReader> halfRead = openEntry(*archive, 2);
        ASSERT_TRUE(halfRead.ok()) << halfRead.error().text;
        char some[4096];
        ASSERT_TRUE(readEntry(*halfRead, some, sizeof some).ok());
    }
    // Both readers stay alive until the end of the test, so neither can take over the other's
    // decompression stream while they alternate.
    Result<zipEntryReader> ra = openEntry(*archive, 1);
    Result<zipEntryReader> rb = openEntry(*archive, 2);
    ASSERT_TRUE(ra.ok() && rb.ok());
    std::string gotA, gotB;
    std::vector<char> buf(4093);
    for (bool moreA = true, moreB = true; moreA || moreB;) {
        // std::tie makes tuples of references, so although each tuple is copied, appending to out
        // and setting more changes gotA and moreA, or gotB and moreB. Entry a is shorter and ends
        // first; its flag then skips it while b goes on.
        for (auto [reader, out, more] : {std::tie(*ra, gotA, moreA), std::tie(*rb, gotB, moreB)}) {
            if (!more) continue;
            Result<size_t> got = readEntry(reader, buf.data(), buf.size());
            ASSERT_TRUE(got.ok()) << got.error().text;
            out.append(buf.data(), *got);
            more = *got > 0;
        }
    }
    EXPECT_TRUE(gotA == a);
    EXPECT_TRUE(gotB == b);
    // A third reader, opened while the two finished ones still exist.
    EXPECT_TRUE(readAll(*archive, 1).content == a) << "after two readers at once";
}

TEST_F(zipFixture, damagedCompressedDataFails) {
    const std::string content = randomBytes(50 * 1024, 5);
    // Shortened: the recorded compressed size stops the data before its end.
    Result<zipArchive> cut = open(zipBytes({{.name = "cut", .content = content, .compressed = 1000}}));
    ASSERT_TRUE(cut.ok()) << cut.error().text;
    EXPECT_EQ(readAll(*cut, 0).error, "zip: compressed data ends early in cut");

    // Block type 3 does not exist in deflate.
    std::string bytes = zipBytes({{.name = "bad", .content = content}});
    // Offset 33 is the first compressed byte, after the 30-byte local header and the three letters
    // of the name. In 0xFF the lowest bit marks the last block and the next two, both set, give
    // block type 3.
    bytes[30 + 3] = static_cast<char>(0xFF);
    Result<zipArchive> bad = open(bytes);
    ASSERT_TRUE(bad.ok()) << bad.error().text;
    EXPECT_EQ(readAll(*bad, 0).error, "zip: damaged compressed data in bad");
}

TEST_F(zipFixture, dataDescriptorsLeaveTheDirectoryToBeTrusted) {
    const std::vector<zipWriterEntry> entries = {
        {.name = "deflated", .content = randomBytes(5000, 6), .dataDescriptor = true},
        {.name = "stored", .content = "stored with descriptor", .method = 0, .dataDescriptor = true},
        {.name = "zip64", .content = std::string(9000, 'q'), .dataDescriptor = true, .zip64 = true},
    };
    Result<zipArchive> archive = open(zipBytes(entries));
    ASSERT_TRUE(archive.ok()) << archive.error().text;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Bit 3 of the flags says that the CRC and sizes follow the content in a data descriptor,
        // so the local header need not hold them and the reader has to go by the directory.
        EXPECT_EQ(archive->entries[i].flags & 8, 8) << entries[i].name;
        readOutcome out = readAll(*archive, i);
        EXPECT_EQ(out.error, "") << entries[i].name;
        EXPECT_TRUE(out.content == entries[i].content) << entries[i].name;
    }
}

// Saturated 32-bit fields with the real values in ZIP64 extra blocks of both
// headers, and the ZIP64 end records: small real sizes prove the parsing.
TEST_F(zipFixture, readsZip64ExtraFieldsAndEndRecords) {
    const std::vector<zipWriterEntry> entries = {
        {.name = "first", .content = "small", .method = 0, .zip64 = true},
        {.name = "second", .content = randomBytes(3000, 7), .zip64 = true},
    };
    Result<zipArchive> archive = open(zipBytes(entries, true));
    ASSERT_TRUE(archive.ok()) << archive.error().text;
    ASSERT_EQ(archive->entries.size(), 2u);
    EXPECT_EQ(archive->entries[0].size, 5u);
    EXPECT_EQ(archive->entries[0].compressedSize, 5u);
    // Local header, the name "first", the ZIP64 extra block and the content "small". The extra
    // block takes 20 bytes: 4 for its id and length and 8 for each of the two sizes.
    EXPECT_EQ(archive->entries[1].localOffset, 30u + 5 + 20 + 5);
    for (size_t i = 0; i < entries.size(); ++i) {
        readOutcome out = readAll(*archive, i);
        EXPECT_EQ(out.error, "") << entries[i].name;
        EXPECT_TRUE(out.content == entries[i].content) << entries[i].name;
    }
}

TEST_F(zipFixture, readsMoreThan65535Entries) {
    constexpr size_t count = 70000;
    std::vector<zipWriterEntry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        entries[i] = {.name = "f/" + std::to_string(i), .content = std::to_string(i % 10), .method = 0};
    }
    std::string bytes = zipBytes(entries);
    // The end record is the last 22 bytes, as there is no archive comment, and its total count is
    // at offset 10. Without this check the test could pass without needing the ZIP64 count.
    ASSERT_EQ(bytes.substr(bytes.size() - 22 + 10, 2), "\xFF\xFF");  // the 16-bit count is saturated
    Result<zipArchive> archive = open(bytes);
    ASSERT_TRUE(archive.ok()) << archive.error().text;
    ASSERT_EQ(archive->entries.size(), count);
    // Index 65535 is the 65536th entry, the first that a 16-bit count cannot cover.
    EXPECT_EQ(archive->entries[65535].name, "f/65535");
    EXPECT_EQ(archive->entries[count - 1].name, "f/69999");
    EXPECT_EQ(readAll(*archive, count - 1).content, "9");
}

// Offsets past 4 GiB: a 4 GiB hole (never read) before the second entry and
// the directory, so both need their ZIP64 fields.
TEST_F(zipFixture, readsOffsetsBeyond4GiB) {
    // Goes round the fixture's open, which would need the whole archive, hole included, as one
    // string in memory.
    writeZipImage(archivePath, zipArchiveImage({
                                   {.name = "before", .content = "before the gap", .gapAfter = uint64_t{4} << 30},
                                   {.name = "after", .content = "after the gap"},
                               }));
    Result<zipArchive> archive = openZip(archivePath);
    ASSERT_TRUE(archive.ok()) << archive.error().text;
    ASSERT_EQ(archive->entries.size(), 2u);
    // An offset this large does not fit in 32 bits; cut down to them it would point near the start
    // of the file.
    EXPECT_GT(archive->entries[1].localOffset, uint64_t{4} << 30);
    EXPECT_EQ(readAll(*archive, 0).content, "before the gap");
    EXPECT_EQ(readAll(*archive, 1).content, "after the gap");
}

// An entry of 4 GiB + 1 MiB zeros, read to its end and checked. About 10 s of
// CPU for the inflation alone, so a plain run of the suite leaves it out; the
// test command runs it, as does
// --gtest_also_run_disabled_tests --gtest_filter='*Over4GiB*'
TEST_F(zipFixture, DISABLED_readsAnEntryOver4GiB) {
    // 4296015872 bytes. A counter of 32 bits would wrap round and end at 1048576, so a size
    // truncated anywhere on the way shows up in the comparisons below.
    constexpr uint64_t hugeSize = (uint64_t{4} << 30) + (1 << 20);
    writeZipImage(archivePath, zipArchiveImage({{.name = "huge", .zip64 = true, .zeros = hugeSize}}));
    Result<zipArchive> archive = openZip(archivePath);
    ASSERT_TRUE(archive.ok()) << archive.error().text;
    EXPECT_EQ(archive->entries[0].size, hugeSize);
    Result<zipEntryReader> reader = openEntry(*archive, 0);
    ASSERT_TRUE(reader.ok()) << reader.error().text;
    std::vector<char> buf(1 << 20);
    uint64_t total = 0;
    // Does not use readAll, which would collect over 4 GiB in a string. The bytes are only counted
    // here; their values are covered by the reader's CRC-32 check at the end.
    for (;;) {
        Result<size_t> got = readEntry(*reader, buf.data(), buf.size());
        ASSERT_TRUE(got.ok()) << got.error().text;
        if (*got == 0) break;
        total += *got;
    }
    EXPECT_EQ(total, hugeSize);
}

TEST_F(zipFixture, refusesEntriesItCannotRead) {
    struct refusalCase {
        zipWriterEntry entry;
        const char* error;
    };
    const std::vector<refusalCase> cases = {
        {{.name = "secret", .content = "x", .flags = 1}, "zip: encrypted entries are not supported in secret"},
        {{.name = "bzip2", .content = "x", .method = 12}, "zip: unsupported compression method 12 in bzip2"},
        {{.name = "lzma", .content = "x", .method = 14}, "zip: unsupported compression method 14 in lzma"},
        {{.name = "good", .content = "x", .localName = "../evil"}, "zip: local header does not match the directory in good"},
    };
    for (const refusalCase& c : cases) {
        Result<zipArchive> archive = open(zipBytes({c.entry}));
        // One unreadable entry must not spoil the listing: the archive opens, and only openEntry
        // on that entry fails.
        ASSERT_TRUE(archive.ok()) << c.entry.name << ": the listing itself fails: " << archive.error().text;
        Result<zipEntryReader> reader = openEntry(*archive, 0);
        ASSERT_FALSE(reader.ok()) << c.entry.name;
        EXPECT_EQ(reader.error().text, c.error);
    }
}

TEST_F(zipFixture, localHeaderMustAgreeWithTheDirectory) {
    // Stored, so that both sizes are 7, the length of "content", and the patched sizes below are
    // each off by one.
    std::string good = zipBytes({{.name = "x", .content = "content", .method = 0}});
    struct localCase {
        const char* what;
        size_t offset;
        int width;
        uint64_t value;
    };
    // Offsets count from the start of the file, where the only local header begins. Each value
    // differs from what the directory records: method 8 against 0, for example, or a signature
    // ending in 51 instead of 50. The encryption flag is set in the local header alone, so the
    // mismatch is reported and not the encryption.
    const std::vector<localCase> cases = {
        {"signature", 0, 4, 0x04034b51}, {"encryption flag", 6, 2, 1}, {"method", 8, 2, 8},
        {"CRC-32", 14, 4, 0x12},         {"compressed size", 18, 4, 6},   {"size", 22, 4, 8},
    };
    for (const localCase& c : cases) {
        std::string bytes = good;
        patch(bytes, c.offset, c.value, c.width);
        Result<zipArchive> archive = open(bytes);
        // Listing succeeds in each case because it does not compare the local headers; that
        // happens when the entry is read.
        ASSERT_TRUE(archive.ok()) << c.what;
        EXPECT_EQ(readAll(*archive, 0).error, "zip: local header does not match the directory in x") << c.what;
    }
}

TEST_F(zipFixture, refusesWhatIsNotAnIntactArchive) {
    const std::string good = zipBytes({{.name = "a", .content = "aaaa"}, {.name = "b", .content = "bbbb"}});
    const size_t end = good.size() - 22;  // the end record
    // Finds the first central header, that of entry a. Its local offset field, patched below, is
    // 42 bytes further on.
    const size_t central = good.find("PK\x01\x02");
    struct damageCase {
        const char* what;
        std::string bytes;
        const char* error;
    };
    // Works on a copy, so each case carries a single change to an otherwise intact archive.
    auto patched = [&](size_t offset, uint64_t value, int width) {
        std::string b = good;
        patch(b, offset, value, width);
        return b;
    };
    // In the end record, offset 4 is the disk number, 8 the entry count of this disk, 10 the total
    // count, 12 the directory size and 16 its offset. Raising only the total to 3 leaves the
    // counts unequal, which reads as a split archive. Writing 0x00030003 at offset 8 sets both to
    // 3, so the error comes from the third header, which is not there.
    const std::vector<damageCase> cases = {
        {"text file", "just some text, long enough to hold an end record", "zip: not a ZIP archive"},
        {"empty file", "", "zip: not a ZIP archive"},
        {"first half", good.substr(0, good.size() / 2), "zip: not a ZIP archive"},
        {"last byte cut", good.substr(0, good.size() - 1), "zip: not a ZIP archive"},
        {"directory cut", good.substr(0, central) + good.substr(end), "zip: damaged central directory"},
        {"central signature", patched(central, 0x12345678, 4), "zip: damaged central directory"},
        {"directory beyond the end", patched(end + 16, good.size(), 4), "zip: damaged central directory"},
        {"count too large", patched(end + 10, 3, 2) /* disk count stays 2 */, "zip: split archives are not supported"},
        {"counts agree but too large", patched(end + 8, 0x00030003, 4), "zip: damaged central directory"},
        {"directory size huge", patched(end + 12, 0xFFFFFF00, 4), "zip: damaged central directory"},
        {"split archive", patched(end + 4, 1, 2), "zip: split archives are not supported"},
        {"local offset past the data", patched(central + 42, central, 4), "zip: damaged central directory"},
    };
    for (const damageCase& c : cases) {
        Result<zipArchive> archive = open(c.bytes);
        // Damage of this kind has to be caught by openZip itself, before any entry is opened.
        ASSERT_FALSE(archive.ok()) << c.what;
        EXPECT_EQ(archive.error().text, c.error) << c.what;
    }
    // Failing to open the file is not a fault of the archive, so the message must come without the
    // "zip:" prefix.
    Result<zipArchive> missing = openZip(joinPath(dir, "no-such.zip"));
    ASSERT_FALSE(missing.ok());
    EXPECT_FALSE(missing.error().text.starts_with("zip:")) << "the platform's own error: " << missing.error().text;
}

}  // namespace
