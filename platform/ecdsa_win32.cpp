// ECDSA P-256 through CNG (BCrypt).
#include <cstring>
#include <memory>
#include <type_traits>

#include "platform/bcrypt_win32.h"
#include "platform/ecdsa.h"

namespace {

// CNG's answer for a signature that does not match, told apart below from a check that could not
// be carried out.
constexpr NTSTATUS invalidSignature = static_cast<NTSTATUS>(0xC000A000);  // STATUS_INVALID_SIGNATURE

struct keyDestroyer {
    void operator()(void* k) const { BCryptDestroyKey(k); }
};
using keyPtr = std::unique_ptr<std::remove_pointer_t<BCRYPT_KEY_HANDLE>, keyDestroyer>;

// The public key blob: its header, then X and Y (the point without its 0x04).
Result<keyPtr> importKey(BCRYPT_ALG_HANDLE alg, const p256Key& key) {
    // The blob has no place for this format byte, so it is checked here and then dropped; a
    // compressed point (0x02 or 0x03) is refused as well.
    if (key[0] != 0x04) return Error{"signature: the key is not a P-256 public key"};
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
    // 32 is the length of one coordinate, so CNG expects the 64 bytes of X and Y right behind the
    // header.
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob, &header, sizeof header);
    std::memcpy(blob + sizeof header, key.data() + 1, 64);
    BCRYPT_KEY_HANDLE made = nullptr;
    NTSTATUS status = BCryptImportKeyPair(alg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &made, blob, sizeof blob, 0);
    if (!BCRYPT_SUCCESS(status)) return bcryptError("signature", "importing the key", status);
    return keyPtr(made);
}

}  // namespace

Status verifyP256(const p256Key& key, const sha256Digest& digest, const p256Signature& signature) {
    // Opened once, at the first call, even when threads race to it. A failed opening is kept as
    // well, so later calls give the same error.
    static const bcryptProvider p = openBcryptProvider(BCRYPT_ECDSA_P256_ALGORITHM);
    if (!BCRYPT_SUCCESS(p.status)) return bcryptError("signature", "opening the algorithm", p.status);
    Result<keyPtr> imported = importKey(p.alg, key);
    if (!imported) return imported.error();
    // CNG takes pointers to non-const bytes, so it gets copies of the const arguments.
    sha256Digest hashed = digest;
    p256Signature sig = signature;
    NTSTATUS status = BCryptVerifySignature(imported->get(), nullptr, hashed.data(), hashed.size(),
                                            sig.data(), sig.size(), 0);
    // Tested before the general case: this status is a failure code too and would otherwise be
    // reported as a fault of the check.
    if (status == invalidSignature) return Error{"signature: does not verify"};
    if (!BCRYPT_SUCCESS(status)) return bcryptError("signature", "checking", status);
    return {};
}
