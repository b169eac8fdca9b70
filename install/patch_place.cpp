#include "install/patch_place.h"

#include <unordered_map>

#include "cmd/tavrine-desktop/appdir.h"
#include "install/unzip.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

constexpr size_t bufferSize = 256 * 1024;

bool isDirectoryLine(const indexLine& l) {
    return l.name.ends_with('/');
}

// The file entries that share their file with another entry.
std::vector<bool> sharedFiles(const std::vector<indexLine>& lines, const std::vector<std::string>& paths) {
    std::unordered_map<std::string, size_t> count;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!isDirectoryLine(lines[i])) ++count[fileKey(paths[i])];
    }
    std::vector<bool> shared(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) shared[i] = count[fileKey(paths[i])] > 1;
    return shared;
}

Status placeFile(const std::string& source, const std::string& path, bool shared, std::vector<char>& buffer) {
    if (!shared && linkFile(source, path)) return {};
    return copyFile(source, path, buffer);
}

}  // namespace

Result<std::vector<std::string>> entryPaths(const std::vector<indexLine>& lines, const std::string& dir) {
    // The separator keeps out the directory itself and its look-alike siblings.
    const std::string prefix = cleanPath(dir) + pathSeparator;
    std::vector<std::string> paths;
    for (const indexLine& l : lines) {
        paths.push_back(cleanPath(joinPath(dir, l.name)));
        if (!paths.back().starts_with(prefix)) return Error{"bad path in pack"};
    }
    return paths;
}

Status placeEntries(const std::vector<indexLine>& lines, const std::string& staging,
                    const contentSources& sources, progress& p) {
    Result<std::vector<std::string>> paths = entryPaths(lines, staging);
    if (!paths) return paths.error();
    const std::vector<bool> shared = sharedFiles(lines, *paths);
    std::vector<char> buffer(bufferSize);
    removeTree(staging);
    makeDirs(staging);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& path = (*paths)[i];
        if (isDirectoryLine(lines[i])) {
            makeDirs(path);
            continue;
        }
        makeDirs(parentPath(path));
        Status placed = placeFile(sources.at(lines[i].sha256), path, shared[i], buffer);
        if (!placed) return placed;
        set(p, static_cast<int64_t>((i + 1) * 100 / lines.size()), french() ? "Installation" : "Installing");
    }
    return {};
}
