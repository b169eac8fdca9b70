/*
 * Turns raw key and signature bytes into base64 text. runSignature hashes the document, has the
 * platform's runSign sign the digest and encodes the result; it returns empty text when no hash
 * can be started.
 */
#include "tests/unit/test_signer.h"

#include "platform/sha256.h"

std::string base64Text(const std::vector<uint8_t>& data) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t group = uint32_t(data[i]) << 16;
        if (i + 1 < data.size()) group |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < data.size()) group |= data[i + 2];
        // A last group of one byte gives two letters and two "=": for "M" (0x4D), k = 0 and 1 pass
        // the test, giving "TQ==".
        for (size_t k = 0; k < 4; ++k)
            text += i + k <= data.size() ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return text;
}

std::string runKey() { return base64Text(runKeyPoint()); }

std::string runSignature(std::string_view document) {
    Result<sha256> h = newSha256();
    if (!h) return {};
    sha256Update(*h, document.data(), document.size());
    sha256Digest digest = sha256Final(*h);
    return base64Text(runSign(std::vector<uint8_t>(digest.begin(), digest.end())));
}
