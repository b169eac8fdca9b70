// The data directory and the language choice, worked out anew at each call.
#include <optional>
#include <string>

#include "cmd/tavrine-desktop/appdir.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "winui/locale.h"

std::string appDir() {
    std::optional<std::string> local = getEnv("LocalAppData");
    std::string base;
    if (local && !local->empty()) {
        base = *local;
    } else if (Result<std::string> temp = tempFolder()) {
        base = *temp;
    }
    std::string dir = joinPath(base, "Tavrine");
    // Ignored on purpose: the first operation inside reports the failure.
    makeDirs(dir);
    return dir;
}

bool isFrenchLocale(const std::string& name) {
    return name.starts_with("fr") || name.starts_with("FR");
}

bool french() { return isFrenchLocale(userLocaleName()); }
