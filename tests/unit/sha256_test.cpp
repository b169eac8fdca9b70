/*
 * Checks the SHA-256 wrapper against known digests, then the conversion between digest bytes and
 * their text. The known vectors run through digestOf, which creates a hash, feeds it the data in
 * chosen pieces and finishes it, so the same expected text covers whole and split input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sha256.h"

namespace {

// Cycles through pieces until the data is used up; an empty list means one single update. Empty
// data makes no update call at all, so its digest comes from a fresh hash finished at once. The
// list needs a size above zero, or the loop would not advance.
std::string digestOf(const std::string& data, const std::vector<size_t>& pieces) {
    Result<sha256> h = newSha256();
    EXPECT_TRUE(h.ok()) << h.error().text;
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        // The last piece is cut to what is left: with sizes 1, 63, 64 and so on, the 56-byte
        // vector goes in as 1 and then 55 bytes.
        size_t n = std::min(pieces.empty() ? data.size() : pieces[i % pieces.size()], data.size() - at);
        sha256Update(*h, data.data() + at, n);
        at += n;
    }
    return digestText(sha256Final(*h));
}

struct knownVector {
    std::string data, digest;
};

TEST(Sha256, KnownVectors) {
    // The 56-byte message is the shortest whose padding spills into a second block: 56 bytes, one
    // marker byte and the 8-byte length make 65.
    const std::vector<knownVector> vectors = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const knownVector& v : vectors) {
        EXPECT_EQ(digestOf(v.data, {}), v.digest) << v.data.size() << " bytes";
        // Pieces that straddle the 64-byte blocks in every way.
        EXPECT_EQ(digestOf(v.data, {1, 63, 64, 65, 7, 1000}), v.digest) << v.data.size() << " bytes";
    }
}

TEST(Sha256, InterleavedDigestsStayApart) {
    // The update of b falls between the two of a, so state shared by the hashes would spoil the
    // digest of "abc".
    Result<sha256> a = newSha256(), b = newSha256();
    ASSERT_TRUE(a.ok() && b.ok());
    sha256Update(*a, "ab", 2);
    sha256Update(*b, "xyz", 3);
    sha256Update(*a, "c", 1);
    EXPECT_EQ(digestText(sha256Final(*a)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digestText(sha256Final(*b)),
              "3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282");
}

TEST(Sha256, DigestTextIsLowerHexHighNibbleFirst) {
    // 0x0F must keep its leading zero. The 29 untouched bytes give the 58 zeros in the middle.
    sha256Digest d{};
    d[0] = 0xAB;
    d[1] = 0x0F;
    d[31] = 0xF0;
    EXPECT_EQ(digestText(d), "ab0f" + std::string(58, '0') + "f0");
}

// Only the text digestText gives reads back: the index's digests are
// compared as bytes, so another spelling of one must not pass.
TEST(Sha256, DigestFromTextReadsOnlyLowerHexOfItsLength) {
    sha256Digest d{};
    // 37 is odd, so the 32 values all differ (05, 2a, 4f, ...) and a misplaced byte would show.
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 37 + 5);
    const std::string text = digestText(d);
    EXPECT_EQ(digestFromText(text), d);
    // The cases with a wrong character keep the full 64 characters, so a length check alone could
    // not refuse them.
    const struct {
        const char* name;
        std::string text;
    } refused[] = {
        {"upper case", "AB" + text.substr(2)},
        {"one digit short", text.substr(1)},
        {"one digit more", text + "0"},
        {"not a digit", "g" + text.substr(1)},
        {"a space", " " + text.substr(1)},
        {"empty", ""},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(digestFromText(c.text)) << c.name;
    }
}

}  // namespace
