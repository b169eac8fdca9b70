// The run's key through CNG (BCrypt).
#include <gtest/gtest.h>

#include "platform/bcrypt_win32.h"
#include "tests/unit/test_signer.h"

namespace {

// Made at the first use and kept until the process ends.
BCRYPT_KEY_HANDLE runKeyHandle() {
    static BCRYPT_KEY_HANDLE key = [] {
        // Static like the key, so the provider stays in place for as long as the key made from it
        // is used.
        static const bcryptProvider p = openBcryptProvider(BCRYPT_ECDSA_P256_ALGORITHM);
        BCRYPT_KEY_HANDLE made = nullptr;
        // The order matters: the provider must have opened before a key pair is generated, and CNG
        // does not let the key be used until it is finalized.
        if (!BCRYPT_SUCCESS(p.status) || !BCRYPT_SUCCESS(BCryptGenerateKeyPair(p.alg, &made, 256, 0)) ||
            !BCRYPT_SUCCESS(BCryptFinalizeKeyPair(made, 0)))
            return BCRYPT_KEY_HANDLE(nullptr);
        return made;
    }();
    return key;
}

}  // namespace

std::vector<uint8_t> runKeyPoint() {
    // Room for the header and two coordinates of 32 bytes; an export of another length is refused
    // below.
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
    ULONG length = 0;
    if (!runKeyHandle() || !BCRYPT_SUCCESS(BCryptExportKey(runKeyHandle(), nullptr, BCRYPT_ECCPUBLIC_BLOB,
                                                           blob, sizeof blob, &length, 0)) ||
        length != sizeof blob) {
        ADD_FAILURE() << "no P-256 key made";
        return {};
    }
    // The blob's header, then X and Y: the point without its leading 0x04.
    std::vector<uint8_t> point{0x04};
    point.insert(point.end(), blob + sizeof(BCRYPT_ECCKEY_BLOB), blob + sizeof blob);
    return point;
}

std::vector<uint8_t> runSign(const std::vector<uint8_t>& digest) {
    // BCryptSignHash takes a non-const pointer to the hash, hence the copy of digest.
    std::vector<uint8_t> hashed = digest, raw(64);
    ULONG length = 0;
    // CNG returns an ECDSA signature as r||s already, so no DER conversion is needed here as it is
    // with OpenSSL. After a failure the test is marked failed, but 64 bytes are still returned.
    if (!runKeyHandle() || !BCRYPT_SUCCESS(BCryptSignHash(runKeyHandle(), nullptr, hashed.data(), ULONG(hashed.size()),
                                                          raw.data(), ULONG(raw.size()), &length, 0)) ||
        length != raw.size())
        ADD_FAILURE() << "cannot sign";
    return raw;
}
