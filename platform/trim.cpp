#include "platform/trim.h"

#include <cstdint>

namespace {

bool isWhiteSpace(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the well-formed UTF-8 sequence at the start of s; 0 bytes when it
// is not one. Only the code points above matter, so overlong forms and
// surrogates need no special care: they never decode to white space.
size_t decodeAt(std::string_view s, uint32_t& c) {
    if (s.empty()) return 0;
    auto b = static_cast<unsigned char>(s[0]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || n > s.size()) return 0;
    c = n == 1 ? b : b & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        auto t = static_cast<unsigned char>(s[i]);
        if ((t >> 6) != 2) return 0;
        c = (c << 6) | (t & 0x3F);
    }
    return n;
}

// Length of the white-space character that ends s, or 0.
size_t trailingSpace(std::string_view s) {
    for (size_t n = 1; n <= 4 && n <= s.size(); ++n) {
        uint32_t c = 0;
        if (decodeAt(s.substr(s.size() - n), c) == n) return isWhiteSpace(c) ? n : 0;
    }
    return 0;
}

}  // namespace

std::string trimUnicodeSpace(std::string_view text) {
    uint32_t c = 0;
    for (size_t n; (n = decodeAt(text, c)) != 0 && isWhiteSpace(c);) text.remove_prefix(n);
    for (size_t n; (n = trailingSpace(text)) != 0;) text.remove_suffix(n);
    return std::string(text);
}
