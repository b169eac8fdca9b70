// The data directory and the language choice. Neither caches anything: each
// call reads the environment (and the locale) anew.
#pragma once

#include <string>

// "Tavrine" under LocalAppData, or under the temporary folder when that is
// empty or unset; created with its parents (failures ignored). Never fails.
std::string appDir();

// True when the user's default locale name begins with "fr" or "FR".
bool french();
// The rule behind french(), on a given locale name.
bool isFrenchLocale(const std::string& name);
