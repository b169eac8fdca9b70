/*
 * Computes SHA-256 digests of files and of strings. A file passes through the caller's buffer
 * piece by piece, so memory use does not grow with its size.
 */
#include "platform/files.h"
#include "platform/sha256.h"

Result<sha256Digest> fileDigest(std::string_view path, std::vector<char>& buffer) {
    Result<file> in = openFile(path, openMode::read);
    if (!in) return in.error();
    Result<sha256> hash = newSha256();
    if (!hash) return hash.error();
    for (;;) {
        // The buffer must not be empty: a read of 0 bytes would pass for the end of the file and
        // give the digest of no data.
        Result<size_t> got = readSome(*in, buffer.data(), buffer.size());
        if (!got) return got.error();
        if (*got == 0) return sha256Final(*hash);
        sha256Update(*hash, buffer.data(), *got);
    }
}

Result<std::string> textDigest(std::string_view bytes) {
    Result<sha256> hash = newSha256();
    if (!hash) return hash.error();
    sha256Update(*hash, bytes.data(), bytes.size());
    return digestText(sha256Final(*hash));
}
