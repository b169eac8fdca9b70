/*
 * Converts digests to hexadecimal text and back, and hashes their raw bytes for unordered
 * containers. The two text functions are exact inverses.
 */
#include <functional>
#include <string>

#include "platform/sha256.h"

std::string digestText(const sha256Digest& d) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(d.size() * 2);
    for (uint8_t b : d) {
        // The byte 0xA7 gives "a" from its high four bits, then "7" from its low four.
        text += hex[b >> 4];
        text += hex[b & 0x0F];
    }
    return text;
}

std::optional<sha256Digest> digestFromText(std::string_view text) {
    auto nibble = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    sha256Digest d{};
    // Checked first, so the indexing below stays inside text.
    if (text.size() != d.size() * 2) return std::nullopt;
    for (size_t i = 0; i < d.size(); ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        d[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return d;
}

size_t digestHash::operator()(const sha256Digest& d) const {
    return std::hash<std::string_view>{}({reinterpret_cast<const char*>(d.data()), d.size()});
}
