#include <gtest/gtest.h>

#include "winui/powershell.h"

namespace {

// "'" and the four typographic single quotes end a literal and are doubled;
// the double quotes U+201C/U+201D, "$" and "`" mean nothing inside one.
TEST(PsQuote, DoublesEveryQuotePowerShellEndsALiteralAt) {
    struct {
        std::string text, literal;
    } cases[] = {
        {"", "''"},
        {"C:\\Users\\ann", "'C:\\Users\\ann'"},
        {"O'Neil", "'O''Neil'"},
        {"''", "''''''"},
        {"O\u2019Neil", "'O\u2019\u2019Neil'"},
        {"\u2018a\u201Ab\u201B", "'\u2018\u2018a\u201A\u201Ab\u201B\u201B'"},
        {"\u201Cx\u201D $env:x `n", "'\u201Cx\u201D $env:x `n'"},
        {"\u2017\u201C\u00E9", "'\u2017\u201C\u00E9'"},
        {"cut \xE2\x80", "'cut \xE2\x80'"},
    };
    for (const auto& c : cases) EXPECT_EQ(psQuote(c.text), c.literal) << c.text;
}

}  // namespace
