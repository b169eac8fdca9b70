#include "platform/base64.h"

namespace {

// The 6-bit value of an alphabet letter, or -1.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

Error invalid() { return Error{"base64: invalid"}; }

}  // namespace

Result<std::vector<uint8_t>> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return invalid();
    size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        int v = sextet(text[i]);
        if (v < 0) return invalid();
        bits = bits << 6 | static_cast<uint32_t>(v);
        if (i % 4 == 3) {
            bytes.insert(bytes.end(), {uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)});
            bits = 0;
        }
    }
    // The last group: 3 letters give 2 bytes and 2 letters 1 byte; the bits
    // left over must be zero, so each byte string has one text only.
    if (padding == 1) {
        if (bits & 0x3) return invalid();
        bytes.insert(bytes.end(), {uint8_t(bits >> 10), uint8_t(bits >> 2)});
    } else if (padding == 2) {
        if (bits & 0xF) return invalid();
        bytes.push_back(uint8_t(bits >> 4));
    }
    return bytes;
}
