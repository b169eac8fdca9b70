/*
 * Returns the server's path unchanged, since POSIX builds use the same form.
 */
#include <string>

std::string hostPath(const std::string& linuxPath) { return linuxPath; }
