// Lexical path cleaning in both forms. The pack's containment check relies on
// these, so ".." never climbs above a root or a volume.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace {

struct pathForm {
    char sep;
    bool windows;
};
constexpr pathForm windowsForm{'\\', true};
constexpr pathForm posixForm{'/', false};

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    }
    return true;
}

// Where the element starting at `from` ends (a "\" or the end).
size_t elementEnd(std::string_view p, size_t from) {
    size_t end = p.find('\\', from);
    return end == std::string_view::npos ? p.size() : end;
}

// Length of the volume of a path already in "\" form: "C:", "\\server\share",
// the device forms "\\?\C:" and "\\?\UNC\server\share", or 0.
size_t volumeLength(std::string_view p) {
    if (p.size() >= 2 && p[1] == ':' && isDriveLetter(p[0])) return 2;
    if (p.size() < 5 || p[0] != '\\' || p[1] != '\\' || p[2] == '\\') return 0;
    size_t serverEnd = elementEnd(p, 2);
    if (serverEnd >= p.size()) return 0;
    size_t shareEnd = elementEnd(p, serverEnd + 1);
    std::string_view server = p.substr(2, serverEnd - 2);
    std::string_view share = p.substr(serverEnd + 1, shareEnd - serverEnd - 1);
    if (share.empty() || share == "." || share == "..") return 0;
    bool device = server == "?" || server == ".";
    if (!device || !equalsNoCase(share, "UNC")) return shareEnd;
    // "\\?\UNC\server\share": the volume runs to the share behind the prefix.
    size_t end = shareEnd;
    for (int i = 0; i < 2 && end < p.size(); ++i) end = elementEnd(p, end + 1);
    return end;
}

std::vector<std::string_view> splitElements(std::string_view rest, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(sep, start);
        if (end == std::string_view::npos) end = rest.size();
        parts.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// "." and empty parts go; ".." takes the part before it, is dropped at a
// rooted start and kept at a relative one.
std::vector<std::string_view> resolveElements(std::string_view rest, char sep, bool rooted) {
    std::vector<std::string_view> kept;
    for (std::string_view part : splitElements(rest, sep)) {
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            kept.push_back(part);
        } else if (!kept.empty() && kept.back() != "..") {
            kept.pop_back();
        } else if (!rooted) {
            kept.push_back(part);
        }
    }
    return kept;
}

std::string cleanIn(std::string_view path, pathForm form) {
    std::string text(path);
    if (form.windows) std::replace(text.begin(), text.end(), '/', '\\');
    size_t volume = form.windows ? volumeLength(text) : 0;
    std::string_view rest = std::string_view(text).substr(volume);
    bool rooted = !rest.empty() && rest[0] == form.sep;
    std::vector<std::string_view> kept = resolveElements(rest, form.sep, rooted);

    std::string out = text.substr(0, volume);
    if (rooted) out += form.sep;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += form.sep;
        out += kept[i];
    }
    if (rooted || !kept.empty()) {
        // A relative first part such as "c:x" would read as a volume.
        bool looksLikeVolume = form.windows && volume == 0 && !rooted &&
                               kept[0].find(':') != std::string_view::npos;
        return looksLikeVolume ? ".\\" + out : out;
    }
    // Nothing left: "\\server\share" stands alone, "C:" means "C:.".
    return volume > 0 && text[0] == '\\' ? out : out + ".";
}

std::string joinIn(std::string_view dir, std::string_view name, pathForm form) {
    if (dir.empty()) return cleanIn(name, form);
    if (name.empty()) return cleanIn(dir, form);
    std::string joined(dir);
    joined += form.sep;
    joined += name;
    return cleanIn(joined, form);
}

std::string parentIn(std::string_view path, pathForm form) {
    std::string clean = cleanIn(path, form);
    size_t volume = form.windows ? volumeLength(clean) : 0;
    size_t last = clean.rfind(form.sep);
    if (last == std::string::npos || last < volume) {
        // A share is its own parent; "C:x" and "x" have the current folder.
        bool share = volume > 2;
        return share ? clean.substr(0, volume) : clean.substr(0, volume) + ".";
    }
    if (last == volume) return clean.substr(0, volume + 1);  // the root
    return clean.substr(0, last);
}

}  // namespace

std::string cleanWindowsPath(std::string_view path) { return cleanIn(path, windowsForm); }
std::string joinWindowsPath(std::string_view dir, std::string_view name) {
    return joinIn(dir, name, windowsForm);
}
std::string parentWindowsPath(std::string_view path) { return parentIn(path, windowsForm); }

std::string cleanPosixPath(std::string_view path) { return cleanIn(path, posixForm); }
std::string joinPosixPath(std::string_view dir, std::string_view name) {
    return joinIn(dir, name, posixForm);
}
std::string parentPosixPath(std::string_view path) { return parentIn(path, posixForm); }
