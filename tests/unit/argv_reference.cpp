#include "argv_reference.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The first element ends at the next blank, or, when it opens with a quote,
// at the next quote; backslashes are plain characters there.
size_t readProgram(std::string_view s, std::string& out) {
    size_t i = 0;
    if (!s.empty() && s[0] == '"') {
        for (i = 1; i < s.size() && s[i] != '"'; ++i) out += s[i];
        return i < s.size() ? i + 1 : i;
    }
    for (; i < s.size() && !blank(s[i]); ++i) out += s[i];
    return i;
}

// One later argument from position i: 2n backslashes before a quote give n
// and the quote toggles quoting; 2n+1 give n and a literal quote; other
// backslashes are literal.
size_t readArgument(std::string_view s, size_t i, std::string& out) {
    bool quoted = false;
    while (i < s.size() && (quoted || !blank(s[i]))) {
        size_t slashes = 0;
        while (i < s.size() && s[i] == '\\') ++slashes, ++i;
        if (i < s.size() && s[i] == '"') {
            out.append(slashes / 2, '\\');
            if (slashes % 2) out += '"';
            else quoted = !quoted;
            ++i;
        } else {
            out.append(slashes, '\\');
            if (i < s.size() && (quoted || !blank(s[i]))) out += s[i++];
        }
    }
    return i;
}

}  // namespace

std::vector<std::string> referenceArgv(std::string_view s) {
    std::vector<std::string> argv(1);
    size_t i = readProgram(s, argv[0]);
    while (true) {
        while (i < s.size() && blank(s[i])) ++i;
        if (i == s.size()) return argv;
        argv.emplace_back();
        i = readArgument(s, i, argv.back());
    }
}

const std::vector<std::string>& awkwardArguments() {
    static const std::vector<std::string> args = {
        "plain", "two words", "tab\there", "new\nline", "vertical\vtab", "", "\"", "say \"hi\"",
        "trailing\\", "trailing space\\", "two\\\\", "spaced two\\\\", "back\\\"quote", "back\\\\\"quote",
        "C:\\Program Files\\Game\\", "\\\\server\\share", "--path=C:\\a b\\project", "é", "日本",
        "日本 語\\", "  ", "a\"\"b", "\\\"",
    };
    return args;
}

const std::vector<std::string>& programPaths() {
    static const std::vector<std::string> paths = {
        "C:\\game\\game.exe", "C:\\Program Files\\Game\\game.exe", "C:\\dossier é\\日本.exe", "\\\\server\\share\\a b.exe",
    };
    return paths;
}

const std::vector<documentedSplit>& documentedSplits() {
    static const std::vector<documentedSplit> cases = {
        {R"(prog "abc" d e)", {"prog", "abc", "d", "e"}},
        {R"(prog a\\\b d"e f"g h)", {"prog", R"(a\\\b)", "de fg", "h"}},
        {R"(prog a\\\"b c d)", {"prog", R"(a\"b)", "c", "d"}},
        {R"(prog a\\\\"b c" d e)", {"prog", R"(a\\b c)", "d", "e"}},
        {"prog\t x \t y ", {"prog", "x", "y"}},
        {R"("C:\Program Files\a.exe" b)", {R"(C:\Program Files\a.exe)", "b"}},
        {R"(C:\dir\a.exe" b)", {R"(C:\dir\a.exe")", "b"}},
        {R"(prog "" "\\")", {"prog", "", "\\"}},
    };
    return cases;
}
