// The user's default locale name ("fr-FR"), or empty when it cannot be had.
// On Windows, GetUserDefaultLocaleName resolved by name at its first call;
// on POSIX, LC_ALL, LC_MESSAGES or LANG, the first that is set and not empty.
#pragma once

#include <string>

std::string userLocaleName();
