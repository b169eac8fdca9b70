// The run's key through OpenSSL.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>

#include "tests/unit/test_signer.h"

namespace {

struct pkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct sigFree {
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

// Made at the first use and kept until the process ends.
EVP_PKEY* runPkey() {
    // The static is set once: if key generation fails, it stays null for the rest of the run and
    // the callers report it.
    static EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    return key;
}

// The DER signature OpenSSL makes, as r||s.
std::vector<uint8_t> rawSignature(const std::vector<uint8_t>& der) {
    // d2i_ECDSA_SIG advances the pointer it is given, so it gets this local copy.
    const unsigned char* at = der.data();
    std::unique_ptr<ECDSA_SIG, sigFree> sig(d2i_ECDSA_SIG(nullptr, &at, long(der.size())));
    std::vector<uint8_t> raw(64);
    // DER integers drop leading zeros, so r or s may be shorter than 32 bytes. BN_bn2binpad puts
    // the zeros back in front: a 31-byte r gets one, and s still starts at offset 32.
    if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32) != 32)
        ADD_FAILURE() << "the signature is not r and s of 32 bytes";
    return raw;
}

}  // namespace

std::vector<uint8_t> runKeyPoint() {
    std::vector<uint8_t> point(65);
    size_t length = 0;
    // Without a key the export is skipped, length stays 0 and the resize below returns an empty
    // vector.
    if (!runPkey() || EVP_PKEY_get_octet_string_param(runPkey(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                                      point.size(), &length) != 1)
        ADD_FAILURE() << "no P-256 key made";
    point.resize(length);
    return point;
}

std::vector<uint8_t> runSign(const std::vector<uint8_t>& digest) {
    std::unique_ptr<EVP_PKEY_CTX, pkeyCtxFree> ctx(EVP_PKEY_CTX_new(runPkey(), nullptr));
    size_t length = 0;
    // With a null buffer EVP_PKEY_sign gives just the largest size the signature may take. It
    // signs the digest as it stands, without hashing again.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) != 1) {
        ADD_FAILURE() << "cannot sign";
        return {};
    }
    std::vector<uint8_t> der(length);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &length, digest.data(), digest.size()) != 1) {
        ADD_FAILURE() << "cannot sign";
        return {};
    }
    // The real DER signature can be shorter than that maximum, so the unused tail is cut before
    // parsing.
    der.resize(length);
    return rawSignature(der);
}
