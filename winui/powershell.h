// Text for PowerShell scripts and commands.
#pragma once

#include <string>
#include <string_view>

// The text as a PowerShell single-quoted literal. PowerShell ends such a
// literal at "'" and also at the typographic quotes U+2018, U+2019, U+201A and
// U+201B, so each of them is doubled: "C:\Users\O’Neil" stays one literal.
std::string psQuote(std::string_view text);
