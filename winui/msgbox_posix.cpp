// The test stand-in for the message box: the box goes to standard error and
// the answer comes as one line on standard input, read unbuffered so that
// successive boxes take successive lines.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "winui/msgbox.h"

namespace {

struct button {
    const char* name;
    int id;
};

// The buttons of each box type, the style's low four bits (MB_OK = 0 ...).
std::vector<button> buttonsOf(unsigned style) {
    switch (style & 0xF) {
    case 1: return {{"ok", 1}, {"cancel", 2}};
    case 2: return {{"abort", 3}, {"retry", 4}, {"ignore", 5}};
    case 3: return {{"yes", 6}, {"no", 7}, {"cancel", 2}};
    case 4: return {{"yes", 6}, {"no", 7}};
    case 5: return {{"retry", 4}, {"cancel", 2}};
    case 6: return {{"cancel", 2}, {"try", 10}, {"continue", 11}};
    default: return {{"ok", 1}};
    }
}

// One line without its line end; nothing at the end of input.
std::optional<std::string> readLine() {
    std::string line;
    char c;
    ssize_t n;
    while ((n = ::read(0, &c, 1)) == 1 && c != '\n') line += c;
    if (n != 1 && line.empty()) return std::nullopt;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

std::string lowered(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The button named by the answer, in full or by its first letter.
int buttonFor(const std::string& answer, const std::vector<button>& buttons) {
    for (const button& b : buttons) {
        std::string name = b.name;
        if (answer == name || (answer.size() == 1 && answer[0] == name[0])) return b.id;
    }
    return 0;
}

}  // namespace

int messageBox(const std::string& text, const std::string& caption, unsigned style) {
    std::vector<button> buttons = buttonsOf(style);
    std::string choices;
    for (const button& b : buttons) choices += choices.empty() ? b.name : std::string("/") + b.name;
    std::fprintf(stderr, "[%s]\n%s\n", caption.c_str(), text.c_str());
    for (;;) {
        std::fprintf(stderr, "(%s)? ", choices.c_str());
        std::optional<std::string> line = readLine();
        if (!line) return 0;
        if (int id = buttonFor(lowered(*line), buttons)) return id;
    }
}
