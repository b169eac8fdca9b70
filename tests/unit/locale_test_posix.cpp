/*
 * Checks that the user's locale name, and whether it counts as French, follow the environment as
 * it stands at each call. The cases share one process, so a name remembered from an earlier case
 * would fail a later one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cmd/tavrine-desktop/appdir.h"
#include "tests/unit/testenv.h"
#include "winui/locale.h"

namespace {

struct localeCase {
    std::optional<std::string> all, messages, lang;
    std::string name;
    bool french;
};

// The first of LC_ALL, LC_MESSAGES, LANG that is set and not empty, as is.
TEST(Locale, FromTheEnvironmentAskedAnewEachTime) {
    // LC_ALL "C" wins over LANG "fr_FR": the search stops there and the result is not French.
    const std::vector<localeCase> cases = {
        {"fr_FR.UTF-8", "en_US.UTF-8", "en_US.UTF-8", "fr_FR.UTF-8", true},
        {std::nullopt, "fr_CA", "en_US", "fr_CA", true},
        {"", "", "fr", "fr", true},
        {"", std::nullopt, "en_GB.UTF-8", "en_GB.UTF-8", false},
        {"C", std::nullopt, "fr_FR", "C", false},
        {std::nullopt, std::nullopt, std::nullopt, "", false},
    };
    for (const localeCase& c : cases) {
        scopedEnv all("LC_ALL", c.all), messages("LC_MESSAGES", c.messages), lang("LANG", c.lang);
        EXPECT_EQ(userLocaleName(), c.name);
        EXPECT_EQ(french(), c.french) << c.name;
    }
}

}  // namespace
