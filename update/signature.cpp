#include "update/signature.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/base64.h"
#include "platform/ecdsa.h"
#include "platform/trim.h"

namespace {

// The bytes of base64 text that must decode to exactly N bytes.
template <size_t N>
Result<std::array<uint8_t, N>> decodeExactly(std::string_view text, const char* what) {
    Result<std::vector<uint8_t>> bytes = decodeBase64(text);
    if (!bytes) return Error{std::string("signature: ") + what + " is not base64"};
    if (bytes->size() != N)
        return Error{std::string("signature: ") + what + " is not " + std::to_string(N) + " bytes"};
    std::array<uint8_t, N> fixed;
    std::copy(bytes->begin(), bytes->end(), fixed.begin());
    return fixed;
}

Result<sha256Digest> digestOf(std::string_view document) {
    Result<sha256> h = newSha256();
    if (!h) return h.error();
    sha256Update(*h, document.data(), document.size());
    return sha256Final(*h);
}

}  // namespace

Status checkSignature(std::string_view document, std::string_view signatureText,
                      std::string_view keyText) {
    if (signatureText.size() > signatureLimit) return Error{"signature: over 1 KiB"};
    Result<p256Signature> signature = decodeExactly<64>(trimUnicodeSpace(signatureText), "the signature");
    if (!signature) return signature.error();
    Result<p256Key> key = decodeExactly<65>(keyText, "the key");
    if (!key) return key.error();
    Result<sha256Digest> digest = digestOf(document);
    if (!digest) return digest.error();
    return verifyP256(*key, *digest, *signature);
}
