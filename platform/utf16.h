// UTF-8 <-> UTF-16 conversion for the Win32 boundary. Pure and portable.
#pragma once

#include <string>
#include <string_view>

// UTF-8 to UTF-16. Invalid UTF-8 bytes become U+FFFD. A text holding a NUL
// byte cannot be passed to Windows whole, so it converts to the empty text.
std::u16string wstr(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::u16string_view utf16);
