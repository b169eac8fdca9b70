#include "tests/unit/tree_snapshot.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

std::string utf8(const std::u8string& s) {
    return std::string(s.begin(), s.end());
}

// The standard library's Windows calls take paths as they are: the long-path
// form lets a listing reach below 260 characters' depth.
fs::path listable(const std::string& dir) {
    const bool drivePath = pathSeparator == '\\' && dir.size() >= 3 && dir[1] == ':';
    const std::string path = drivePath ? "\\\\?\\" + dir : dir;
    return fs::path(std::u8string(path.begin(), path.end()));
}

std::string fileContent(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

std::set<std::string> treeSnapshot(const std::string& dir, const std::string& skip) {
    std::set<std::string> tree;
    const fs::path base = listable(dir);
    // Cut by length: lexical relations do not understand the long-path form.
    const size_t baseLength = base.generic_u8string().size() + 1;
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = utf8(it->path().generic_u8string().substr(baseLength));
        if (!skip.empty() && relative == skip) {
            it.disable_recursion_pending();
            continue;
        }
        tree.insert(relative + "=" + (it->is_directory() ? "<dir>" : fileContent(it->path())));
    }
    return tree;
}
