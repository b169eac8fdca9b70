// SHA-256 through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include "platform/sha256.h"

struct sha256State {
    EVP_MD_CTX* ctx;
};

void sha256Closer::operator()(sha256State* s) const {
    EVP_MD_CTX_free(s->ctx);
    delete s;
}

// h owns the state before anything can fail, so an error return frees it through the closer;
// EVP_MD_CTX_free accepts a null context.
Result<sha256> newSha256() {
    sha256 h{std::unique_ptr<sha256State, sha256Closer>(new sha256State{EVP_MD_CTX_new()})};
    if (!h.state->ctx || EVP_DigestInit_ex(h.state->ctx, EVP_sha256(), nullptr) != 1) {
        return Error{"sha256: cannot start a digest"};
    }
    return h;
}

void sha256Update(sha256& h, const void* data, size_t n) {
    EVP_DigestUpdate(h.state->ctx, data, n);
}

sha256Digest sha256Final(sha256& h) {
    sha256Digest d{};
    unsigned int len = 0;
    // This finishes the digest: the context takes no more data unless it is initialised again.
    EVP_DigestFinal_ex(h.state->ctx, d.data(), &len);
    return d;
}
