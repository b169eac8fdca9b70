#include "winui/powershell.h"

namespace {

// The UTF-8 form of U+2018..U+201B is E2 80 98..9B.
bool typographicQuoteAt(std::string_view s, size_t i) {
    return i + 2 < s.size() && s[i] == '\xE2' && s[i + 1] == '\x80' &&
           static_cast<unsigned char>(s[i + 2]) >= 0x98 && static_cast<unsigned char>(s[i + 2]) <= 0x9B;
}

}  // namespace

std::string psQuote(std::string_view text) {
    std::string out = "'";
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            out += "''";
        } else if (typographicQuoteAt(text, i)) {
            std::string_view quote = text.substr(i, 3);
            out.append(quote).append(quote);
            i += 2;
        } else {
            out += text[i];
        }
    }
    out += '\'';
    return out;
}
