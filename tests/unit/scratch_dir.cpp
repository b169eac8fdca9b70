#include "tests/unit/scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/files.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

std::string utf8(const std::u8string& s) {
    return std::string(s.begin(), s.end());
}

fs::path native(const std::string& s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}

// The standard library's Windows calls take paths as they are: the long-path
// form lets a listing reach below 260 characters' depth.
fs::path listable(const std::string& dir) {
    const bool drivePath = pathSeparator == '\\' && dir.size() >= 3 && dir[1] == ':';
    return native(drivePath ? "\\\\?\\" + dir : dir);
}

std::string fileContent(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

scratchDir::scratchDir() {
    std::random_device random;
    const fs::path dir = fs::temp_directory_path() / ("tavrine-test-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(dir);
    root = cleanPath(utf8(dir.u8string()));
}

scratchDir::~scratchDir() {
    // The platform's own deletion reaches paths beyond 260 characters.
    removeTree(root);
}

std::string scratchDir::path(const std::string& relative) const {
    return relative.empty() ? root : joinPath(root, relative);
}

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
