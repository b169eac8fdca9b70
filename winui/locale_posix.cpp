// The locale from the environment, as the C library would pick it.
#include <string>

#include "platform/env.h"
#include "winui/locale.h"

std::string userLocaleName() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::optional<std::string> value = getEnv(name);
        if (value && !value->empty()) return *value;
    }
    return {};
}
