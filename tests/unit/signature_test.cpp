/*
 * Checks the signature check of the update documents and the base64 decoder it rests on. Most
 * cases start from one good signature and change a single thing in the document, the 64 signature
 * bytes or their text, then compare the exact error. Together they show the order of the checks:
 * size limit first, then outer white space trimmed, then base64, then the length of 64 bytes, and
 * the curve arithmetic last.
 */
#include "update/signature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "tests/unit/signed_documents.h"
#include "tests/unit/test_signer.h"

namespace {

using bytes = std::vector<uint8_t>;

// P-256's group order n, big-endian.
const bytes order = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                     0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// The good signature's bytes changed by edit, as base64 text again.
std::string edited(const std::function<void(bytes&)>& edit) {
    // Decodes a fresh copy on each call, so edits do not add up from case to case.
    bytes sig = *decodeBase64(signedVersionSig);
    edit(sig);
    return base64Text(sig);
}

// The signature is r followed by s, 32 big-endian bytes each: half 0 writes bytes 0 to 31, half 1
// bytes 32 to 63. value must be exactly 32 bytes long, since a longer one would run into the other
// half or past the end.
void setHalf(bytes& sig, size_t half, const bytes& value) {
    std::copy(value.begin(), value.end(), sig.begin() + 32 * half);
}

struct signatureCase {
    const char* name;
    std::string document, signature, error;  // error "" for a good signature
};

TEST(Signature, Table) {
    const std::string good = signedVersionSig, doc = signedVersion;
    const std::string noVerify = "signature: does not verify";
    std::string changedDoc = doc, notBase64 = good;
    changedDoc[10] ^= 0x01;
    notBase64[0] = '*';
    // 64 bytes make 88 base64 characters, so 936 line breaks fill the 1,024 allowed and one more
    // is refused, although trimming would remove them. r and s must lie between 1 and order - 1:
    // zero and the order are the nearest values outside, all ones is far above. The 85 dashes with
    // "A==" also come to 88 characters and would decode to 64 bytes in the URL-safe alphabet, so
    // only the alphabet can refuse them.
    const std::vector<signatureCase> cases = {
        {"good", doc, good, ""},
        {"white space around", doc, " \t\r\n" + good + "\r\n\n ", ""},
        {"1 KiB with white space", doc, good + std::string(signatureLimit - good.size(), '\n'), ""},
        {"one bit of the document", changedDoc, good, noVerify},
        {"one bit of r", doc, edited([](bytes& s) { s[7] ^= 0x10; }), noVerify},
        {"one bit of s", doc, edited([](bytes& s) { s[40] ^= 0x01; }), noVerify},
        {"another key", doc, versionSigByOtherKey, noVerify},
        {"the other document's", doc, signedManifestSig, noVerify},
        {"r zero", doc, edited([](bytes& s) { setHalf(s, 0, bytes(32, 0)); }), noVerify},
        {"s zero", doc, edited([](bytes& s) { setHalf(s, 1, bytes(32, 0)); }), noVerify},
        {"r is the order", doc, edited([](bytes& s) { setHalf(s, 0, order); }), noVerify},
        {"s is the order", doc, edited([](bytes& s) { setHalf(s, 1, order); }), noVerify},
        {"r all ones", doc, edited([](bytes& s) { setHalf(s, 0, bytes(32, 0xFF)); }), noVerify},
        {"s all ones", doc, edited([](bytes& s) { setHalf(s, 1, bytes(32, 0xFF)); }), noVerify},
        {"63 bytes", doc, edited([](bytes& s) { s.pop_back(); }), "signature: the signature is not 64 bytes"},
        {"65 bytes", doc, edited([](bytes& s) { s.push_back(0); }), "signature: the signature is not 64 bytes"},
        {"empty", doc, "", "signature: the signature is not 64 bytes"},
        {"white space only", doc, " \n", "signature: the signature is not 64 bytes"},
        {"not base64", doc, notBase64, "signature: the signature is not base64"},
        {"URL-safe letters", doc, std::string(85, '-') + "A==", "signature: the signature is not base64"},
        {"without padding", doc, good.substr(0, good.size() - 2), "signature: the signature is not base64"},
        {"white space inside", doc, good.substr(0, 40) + " " + good.substr(40), "signature: the signature is not base64"},
        {"over 1 KiB", doc, good + std::string(signatureLimit - good.size() + 1, '\n'), "signature: over 1 KiB"},
    };
    for (const signatureCase& c : cases) {
        Status s = checkSignature(c.document, c.signature, publisherKey);
        EXPECT_EQ(s ? "" : s.error().text, c.error) << c.name;
    }
}

// The build refuses such keys already; the check fails closed all the same.
TEST(Signature, KeyThatIsNoPointIsRefused) {
    bytes point = *decodeBase64(publisherKey);
    // The key is one format byte, then x and y of 32 bytes each, so index 64 is the last byte of
    // y. The length stays 65 and the length check cannot catch this.
    point[64] ^= 0x01;  // y changed: no longer on the curve
    EXPECT_FALSE(checkSignature(signedVersion, signedVersionSig, base64Text(point)).ok());
    EXPECT_EQ(checkSignature(signedVersion, signedVersionSig, "").error().text,
              "signature: the key is not 65 bytes");
}

TEST(Base64, DecodesOnlyCanonicalText) {
    struct decodeCase {
        std::string text;
        bool ok;
        bytes data;
    };
    // One byte sequence must have one spelling. In "QQ==" the second Q is 010000, whose last four
    // bits are unused and zero; R is 010001, so "QR==" would give the same 'A' with a stray bit.
    // "-_-_" is the URL-safe spelling of "+/+/" and is refused.
    const std::vector<decodeCase> cases = {
        {"", true, {}},
        {"QQ==", true, {'A'}},
        {"QUI=", true, {'A', 'B'}},
        {"QUJD", true, {'A', 'B', 'C'}},
        {"+/+/", true, {0xFB, 0xFF, 0xBF}},
        {"QR==", false, {}},   // leftover bits set
        {"QUJ=", false, {}},   // leftover bits set
        {"QQ", false, {}},     // padding missing
        {"QQ=", false, {}},
        {"Q===", false, {}},
        {"====", false, {}},
        {"QQ==QQ==", false, {}},  // padding inside
        {"QU I", false, {}},
        {"-_-_", false, {}},
    };
    for (const decodeCase& c : cases) {
        Result<bytes> got = decodeBase64(c.text);
        EXPECT_EQ(got.ok(), c.ok) << '"' << c.text << '"';
        // A refused text has no data to compare, so the empty lists in those rows are just
        // fillers.
        if (got.ok()) {
            EXPECT_EQ(*got, c.data) << '"' << c.text << '"';
        }
    }
}

}  // namespace
