// The chunker must find the cut points the publisher finds: its gear table,
// the published test vector, and a literal reading of the definition over a
// table of inputs, fed at once and in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "install/chunker.h"
#include "tests/unit/download_fixture.h"

namespace {

uint64_t littleEndian64(const unsigned char* bytes) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | bytes[i];
    return v;
}

// The end offsets of the chunks of data, fed to the chunker in pieces of the
// given sizes in turn (one piece of everything when none).
std::vector<uint64_t> cutsOf(const std::string& data, const chunkSizes& sizes, const std::vector<size_t>& pieces = {}) {
    chunker c = newChunker(sizes);
    std::vector<uint64_t> ends;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    uint64_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        size_t left = std::min(pieces.empty() ? data.size() : pieces[i % pieces.size()], data.size() - at);
        while (left > 0) {
            const cutStep step = nextCut(c, bytes + at, left);
            if (step.taken == 0 && !step.cut) {
                ADD_FAILURE() << "no progress at " << at;
                return ends;
            }
            at += step.taken;
            left -= step.taken;
            if (step.cut) ends.push_back(at);
        }
    }
    if (c.length > 0) ends.push_back(at);
    return ends;
}

// The definition read literally: h_i sums gear[byte[i - j]] * 2^j over the
// 64 bytes up to i, over the whole file (no rolling, nothing skipped).
uint64_t windowHash(const std::string& data, uint64_t i) {
    uint64_t h = 0;
    for (uint64_t j = 0; j < 64 && j <= i; ++j) h += gear[static_cast<unsigned char>(data[i - j])] << j;
    return h;
}

std::vector<uint64_t> definitionCuts(const std::string& data, const chunkSizes& sizes) {
    const int bits = std::countr_zero(sizes.avg);
    std::vector<uint64_t> ends;
    for (uint64_t start = 0; start < data.size();) {
        uint64_t end = std::min<uint64_t>(data.size(), start + sizes.max);
        for (uint64_t i = start + sizes.min - 1; i < end; ++i) {
            if (windowHash(data, i) >> (64 - bits) == 0) {
                end = i + 1;
                break;
            }
        }
        ends.push_back(end);
        start = end;
    }
    return ends;
}

std::string digestOfLines(const std::vector<uint64_t>& ends) {
    std::string text;
    for (uint64_t e : ends) text += std::to_string(e) + "\n";
    return digestOf(text);
}

TEST(Chunker, GearIsTheDigestOfEachByte) {
    for (unsigned b = 0; b < 256; ++b) {
        Result<sha256> h = newSha256();
        ASSERT_TRUE(h.ok());
        const unsigned char byte = static_cast<unsigned char>(b);
        sha256Update(*h, &byte, 1);
        EXPECT_EQ(gear[b], littleEndian64(sha256Final(*h).data())) << "gear[" << b << "]";
    }
    EXPECT_EQ(gear[0], 0x987ab3ff9c0b346eu);
    EXPECT_EQ(gear[255], 0xd04019aae60a10a8u);
}

TEST(Chunker, CutsThePublishedTestVector) {
    std::string input;
    input.reserve(131072 * 32);
    for (uint32_t k = 0; k < 131072; ++k) {
        const unsigned char le[4] = {uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16), uint8_t(k >> 24)};
        Result<sha256> h = newSha256();
        ASSERT_TRUE(h.ok());
        sha256Update(*h, le, 4);
        const sha256Digest d = sha256Final(*h);
        input.append(reinterpret_cast<const char*>(d.data()), d.size());
    }
    ASSERT_EQ(digestOf(input), "582160ff9d9d8a193186d521503c7c2773bcef85de4d701cd92aa5b892f61812");
    const chunkSizes sizes{65536, 262144, 1048576};
    for (const std::vector<size_t>& pieces : {std::vector<size_t>{}, {1000003, 65536, 17}}) {
        const std::vector<uint64_t> ends = cutsOf(input, sizes, pieces);
        ASSERT_EQ(ends.size(), 20u);
        EXPECT_EQ(std::vector<uint64_t>(ends.begin(), ends.begin() + 5),
                  (std::vector<uint64_t>{79416, 162384, 280883, 735930, 1017057}));
        EXPECT_EQ(digestOfLines(ends), "85a0e5a29a671d0340830c286c362b861d1b4f18117988f725053e7042c21b41");
    }
}

struct cutCase {
    const char* name;
    chunkSizes sizes;
    std::string data;
    std::vector<uint64_t> ends;  // expected; when empty, what the definition gives
};

// Sixty-four zero bytes hash to -gear[0] (0x6785...), whose second bit is
// set: with avg of 4 or more no run of zeros ever cuts, so its chunks are
// exactly max long.
TEST(Chunker, CutsAsDefinedFedAtOnceOrInPieces) {
    const std::string zeros(3 * 1024 + 10, '\0');
    const std::string mixed = randomBytes(5000, 11) + std::string(3000, '\0') + randomBytes(5000, 12);
    const cutCase cases[] = {
        {"empty", {64, 128, 1024}, "", {}},
        {"shorter than min", {128, 256, 1024}, randomBytes(100, 1), {100}},
        {"exactly min", {128, 256, 1024}, randomBytes(128, 2), {128}},
        {"exactly max of zeros", {64, 128, 1024}, zeros.substr(0, 1024), {1024}},
        {"a run of zeros cut only at max", {64, 128, 1024}, zeros, {1024, 2048, 3072, 3082}},
        {"random, min of one window", {64, 128, 1024}, randomBytes(200000, 3), {}},
        {"random, odd min", {100, 256, 300}, randomBytes(100000, 4), {}},
        {"random, max below most hash cuts", {64, 4096, 128}, randomBytes(50000, 5), {}},
        {"random, larger sizes", {4096, 16384, 65536}, randomBytes(1 << 20, 6), {}},
        {"zeros between random data", {256, 1024, 2048}, mixed, {}},
    };
    const std::vector<size_t> pieces[] = {{1}, {7, 64, 63, 65, 1}, {4096, 100000, 13}};
    for (const cutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint64_t> ends = cutsOf(c.data, c.sizes);
        EXPECT_EQ(ends, c.ends.empty() && !c.data.empty() ? definitionCuts(c.data, c.sizes) : c.ends);
        for (const std::vector<size_t>& p : pieces) EXPECT_EQ(cutsOf(c.data, c.sizes, p), ends) << "pieces of " << p[0];
    }
}

}  // namespace
