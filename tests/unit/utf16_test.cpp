/*
 * Checks wstr, which turns UTF-8 into UTF-16, and narrow, which goes the other way, first with
 * tables of text pairs and then with a round trip over the code points. Malformed input gives no
 * error in these tests: it comes back with U+FFFD in place of the bad part, or as empty text when
 * it holds a NUL byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf16.h"

namespace {

struct decodeCase {
    std::string utf8;
    std::u16string utf16;
};

TEST(Utf16, DecodesWellFormedText) {
    const std::vector<decodeCase> cases = {
        {"", u""},
        {"Tavrine", u"Tavrine"},
        {"R\xC3\xA9p\xC3\xA9ter", u"R\u00E9p\u00E9ter"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x9F\x8E\xAE", u"\U0001F3AE"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\xED\x9F\xBF", u"\uD7FF"},  // just below the surrogates
    };
    for (const decodeCase& c : cases) EXPECT_EQ(wstr(c.utf8), c.utf16) << c.utf8;
}

// One U+FFFD per maximal subpart: a truncated sequence counts once, a byte
// that can never start or continue one counts alone.
TEST(Utf16, ReplacesEachMaximalSubpart) {
    // E2 82 could still begin a valid character, so it is replaced once. After ED only 80 to 9F
    // may follow, so in ED A0 80 the ED stands alone and both leftover continuation bytes count
    // too: three in all.
    const std::vector<decodeCase> cases = {
        {"\x80", u"\uFFFD"},
        {"a\xBF" "b", u"a\uFFFDb"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong "/"
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},    // overlong, 3 bytes
        {"\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},    // a surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xF5\x80", u"\uFFFD\uFFFD"},
        {"\xE2\x82", u"\uFFFD"},                    // cut at the end
        {"\xE2\x82" "a", u"\uFFFDa"},
        {"\xF0\x9F\x8E", u"\uFFFD"},
        {"\xC3\xC3\xA9", u"\uFFFD\u00E9"},
        // The example of the Unicode standard, section 3.9.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
    };
    for (const decodeCase& c : cases) {
        EXPECT_EQ(wstr(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
    }
}

TEST(Utf16, NulByteAnywhereGivesEmptyText) {
    // The explicit length keeps the bytes after the NUL, where a plain literal would stop at it.
    EXPECT_EQ(wstr(std::string("abc\0def", 7)), u"");
    EXPECT_EQ(wstr(std::string("\0", 1)), u"");
    EXPECT_EQ(wstr(std::string("abc\0", 4)), u"");
}

TEST(Utf16, EncodesAndReplacesLoneSurrogates) {
    const std::vector<decodeCase> cases = {
        {"", u""},
        {"R\xC3\xA9p\xC3\xA9ter", u"R\u00E9p\u00E9ter"},
        {"\xF0\x9F\x8E\xAE", u"\U0001F3AE"},
        {"\xEF\xBF\xBD" "a", std::u16string{0xD83C, u'a'}},        // lone high
        {"a\xEF\xBF\xBD", std::u16string{u'a', 0xDF2E}},           // lone low
        {"\xEF\xBF\xBD\xEF\xBF\xBD", std::u16string{0xDF2E, 0xD83C}},  // reversed
        {"\xEF\xBF\xBD", std::u16string{0xDBFF}},                  // high at the end
    };
    // The table is read the other way here: utf16 is the input and utf8 the expected result.
    for (const decodeCase& c : cases) EXPECT_EQ(narrow(c.utf16), c.utf8);
}

TEST(Utf16, RoundTripsEveryScalarValue) {
    std::u16string all;
    // Starts at 1 because a single NUL would make wstr return empty text for the whole string.
    for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        if (cp < 0x10000) {
            all += static_cast<char16_t>(cp);
        } else {
            // U+1F3AE, for example, leaves 0xF3AE after the subtraction, which gives the pair D83C
            // DFAE.
            all += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            all += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    std::string utf8 = narrow(all);
    // One byte each up to U+007F, two up to U+07FF, three up to U+FFFF without the 0x800
    // surrogates, and four above.
    EXPECT_EQ(utf8.size(), 0x7Fu + 2 * 0x780 + 3 * (0x10000 - 0x800 - 0x800) + 4 * 0x100000);
    EXPECT_EQ(wstr(utf8), all);
}

}  // namespace
