// Windows command-line quoting. CommandLineToArgvW reads backslashes
// literally except in a run that ends at a quote, where each pair stands for
// one backslash and an odd one escapes the quote; the quoting below is the
// exact inverse of that rule.
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace {

bool needsQuotes(std::string_view arg) {
    return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

}  // namespace

std::string quoteWindowsArgument(std::string_view arg) {
    if (!needsQuotes(arg)) return std::string(arg);
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        size_t count = c == '"' ? backslashes * 2 + 1 : backslashes;
        out.append(count, '\\');
        out += c;
        backslashes = 0;
    }
    // Doubled too before the closing quote, so it stays a delimiter.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

// The first element is read differently: everything up to the next quote,
// backslashes included, with no escapes. A Windows file name holds no quote,
// so plain quotes around the path always give it back.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
    std::string line = "\"";
    line += program;
    line += '"';
    for (const std::string& arg : args) {
        line += ' ';
        line += quoteWindowsArgument(arg);
    }
    return line;
}
