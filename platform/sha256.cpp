#include <string>

#include "platform/sha256.h"

std::string digestText(const sha256Digest& d) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(d.size() * 2);
    for (uint8_t b : d) {
        text += hex[b >> 4];
        text += hex[b & 0x0F];
    }
    return text;
}
