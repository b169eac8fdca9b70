#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cmd/tavrine-desktop/appdir.h"
#include "platform/env.h"
#include "winui/locale.h"

namespace {

// "fr_FR.UTF-8" as Windows names it ("fr-FR"), when it has that shape.
std::optional<std::string> windowsName(const std::string& posix) {
    if (posix.size() < 5 || posix[2] != '_') return std::nullopt;
    return posix.substr(0, 2) + "-" + posix.substr(3, 2);
}

// Resolved from kernel32 by name. Wine derives the user's locale from the
// host's LC_ALL, so a run under LC_ALL=fr_FR.UTF-8 checks the French path.
TEST(Locale, UserDefaultLocaleNameIsResolved) {
    std::string name = userLocaleName();
    ASSERT_GE(name.size(), 2u) << name;
    EXPECT_EQ(name.find('\0'), std::string::npos);
    std::optional<std::string> hostLocale = getEnv("LC_ALL");
    std::optional<std::string> expected = hostLocale ? windowsName(*hostLocale) : std::nullopt;
    if (!expected) return;
    EXPECT_EQ(name, *expected);
    EXPECT_EQ(french(), expected->starts_with("fr"));
}

}  // namespace
