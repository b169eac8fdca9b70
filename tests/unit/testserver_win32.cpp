#include <algorithm>
#include <string>

// Wine shows the Linux root as drive Z:.
std::string hostPath(const std::string& linuxPath) {
    std::string path = "Z:" + linuxPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}
