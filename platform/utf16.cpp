// UTF-8 <-> UTF-16. Ill-formed input becomes U+FFFD, one per maximal
// subpart (the longest prefix of a valid sequence, or a single byte), as
// the Unicode standard recommends and Windows' own converter does.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/utf16.h"

namespace {

constexpr char32_t replacement = 0xFFFD;

struct leadInfo {
    int continuations;  // bytes that must follow; -1 for a byte that cannot lead
    uint8_t low, high;  // allowed range of the first continuation byte
};

// Table 3-7 of the standard: the second byte's range excludes overlongs,
// surrogates and values beyond U+10FFFF.
leadInfo lead(uint8_t b) {
    if (b < 0x80) return {0, 0, 0};
    if (b < 0xC2) return {-1, 0, 0};
    if (b < 0xE0) return {1, 0x80, 0xBF};
    if (b == 0xE0) return {2, 0xA0, 0xBF};
    if (b == 0xED) return {2, 0x80, 0x9F};
    if (b < 0xF0) return {2, 0x80, 0xBF};
    if (b == 0xF0) return {3, 0x90, 0xBF};
    if (b < 0xF4) return {3, 0x80, 0xBF};
    if (b == 0xF4) return {3, 0x80, 0x8F};
    return {-1, 0, 0};
}

// Decodes one character at s[i] and advances i past it, or past the
// maximal subpart when the sequence is ill-formed.
char32_t decodeOne(std::string_view s, size_t& i) {
    uint8_t b = static_cast<uint8_t>(s[i++]);
    leadInfo info = lead(b);
    if (info.continuations < 0) return replacement;
    char32_t cp = info.continuations == 0 ? b : b & (0x3F >> info.continuations);
    for (int k = 0; k < info.continuations; ++k) {
        if (i >= s.size()) return replacement;
        uint8_t c = static_cast<uint8_t>(s[i]);
        uint8_t low = k == 0 ? info.low : 0x80;
        uint8_t high = k == 0 ? info.high : 0xBF;
        if (c < low || c > high) return replacement;
        cp = (cp << 6) | (c & 0x3F);
        ++i;
    }
    return cp;
}

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
        return;
    }
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::u16string wstr(std::string_view utf8) {
    std::u16string out;
    if (utf8.find('\0') != std::string_view::npos) return out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) appendUtf16(out, decodeOne(utf8, i));
    return out;
}

std::string narrow(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char16_t u = utf16[i];
        if (isHigh(u) && i + 1 < utf16.size() && isLow(utf16[i + 1])) {
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (utf16[++i] - 0xDC00));
        } else {
            appendUtf8(out, isHigh(u) || isLow(u) ? replacement : u);
        }
    }
    return out;
}
