// SHA-256 through CNG (BCrypt), which uses the CPU's SHA instructions.
#include <algorithm>

#include "platform/bcrypt_win32.h"
#include "platform/sha256.h"

struct sha256State {
    BCRYPT_HASH_HANDLE h;
};

void sha256Closer::operator()(sha256State* s) const {
    // The handle is still null when BCryptCreateHash failed in newSha256.
    if (s->h) BCryptDestroyHash(s->h);
    delete s;
}

Result<sha256> newSha256() {
    // Opened once, on the first call, and shared by later hashes; a failed opening is kept too, so
    // later calls report the same status.
    static const bcryptProvider p = openBcryptProvider(BCRYPT_SHA256_ALGORITHM);
    if (!BCRYPT_SUCCESS(p.status)) return bcryptError("sha256", "opening the algorithm", p.status);
    sha256 h{std::unique_ptr<sha256State, sha256Closer>(new sha256State{nullptr})};
    NTSTATUS status = BCryptCreateHash(p.alg, &h.state->h, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) return bcryptError("sha256", "creating a hash", status);
    return h;
}

void sha256Update(sha256& h, const void* data, size_t n) {
    // The API's parameter is not const, though it only reads the input.
    auto bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    // BCryptHashData takes a 32-bit length.
    while (n > 0) {
        // At most 1 GiB goes in per call, so 2.5 GiB takes three calls: 1, 1 and 0.5.
        ULONG part = static_cast<ULONG>(std::min<size_t>(n, 1u << 30));
        BCryptHashData(h.state->h, bytes, part, 0);
        bytes += part;
        n -= part;
    }
}

sha256Digest sha256Final(sha256& h) {
    sha256Digest d{};
    BCryptFinishHash(h.state->h, d.data(), static_cast<ULONG>(d.size()), 0);
    return d;
}
