// SHA-256 over a stream, and the digest text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/result.h"

struct sha256State;  // platform-specific
struct sha256Closer {
    void operator()(sha256State* s) const;
};
struct sha256 {
    std::unique_ptr<sha256State, sha256Closer> state;
};
using sha256Digest = std::array<uint8_t, 32>;

Result<sha256> newSha256();
void sha256Update(sha256& h, const void* data, size_t n);
sha256Digest sha256Final(sha256& h);

// 64 lower-case hexadecimal digits, two per byte, high nibble first.
std::string digestText(const sha256Digest& d);
// The digest whose text is exactly that; none for any other text (upper case included).
std::optional<sha256Digest> digestFromText(std::string_view text);

// The digest text of bytes in memory.
Result<std::string> textDigest(std::string_view bytes);
// Digests as keys of unordered containers: their bytes hashed as a string's.
struct digestHash {
    size_t operator()(const sha256Digest& d) const;
};
using digestSet = std::unordered_set<sha256Digest, digestHash>;

// The digest of a whole file, read through buffer (not empty).
Result<sha256Digest> fileDigest(std::string_view path, std::vector<char>& buffer);
