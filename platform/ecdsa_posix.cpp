// ECDSA P-256 through OpenSSL's EVP interface.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "platform/ecdsa.h"

namespace {

struct pkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct pkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct sigFree {
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
struct derFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using pkeyPtr = std::unique_ptr<EVP_PKEY, pkeyFree>;
using pkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, pkeyCtxFree>;

// The key from its uncompressed point; decoding checks that the point lies
// on the curve.
Result<pkeyPtr> importKey(const p256Key& key) {
    char group[] = "prime256v1";
    p256Key point = key;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
        OSSL_PARAM_construct_end(),
    };
    pkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return Error{"signature: the key is not a P-256 public key"};
    return pkeyPtr(made);
}

// r||s as the DER structure OpenSSL verifies; empty when it cannot be made.
std::string derSignature(const p256Signature& signature) {
    std::unique_ptr<ECDSA_SIG, sigFree> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    unsigned char* der = nullptr;
    int n = i2d_ECDSA_SIG(sig.get(), &der);
    if (n <= 0) return {};
    std::unique_ptr<unsigned char, derFree> owned(der);
    return std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n));
}

Status verifyWith(EVP_PKEY* key, const sha256Digest& digest, const p256Signature& signature) {
    std::string der = derSignature(signature);
    pkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (der.empty() || !ctx || EVP_PKEY_verify_init(ctx.get()) != 1)
        return Error{"signature: cannot start a check"};
    // 1 is a valid signature; 0 and the failures alike leave it unproven.
    int verdict = EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()),
                                  der.size(), digest.data(), digest.size());
    if (verdict != 1) return Error{"signature: does not verify"};
    return {};
}

}  // namespace

Status verifyP256(const p256Key& key, const sha256Digest& digest, const p256Signature& signature) {
    Result<pkeyPtr> imported = importKey(key);
    Status verdict = imported ? verifyWith(imported->get(), digest, signature) : imported.error();
    // The error queue is per thread and shared with the HTTPS client's TLS.
    ERR_clear_error();
    return verdict;
}
