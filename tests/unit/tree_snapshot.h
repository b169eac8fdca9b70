// A directory's whole tree as text, to compare before and after.
#pragma once

#include <set>
#include <string>

// Every path below dir, relative and "/"-separated, with the content of each
// file ("<dir>" for directories); skip names an entry of dir left out.
std::set<std::string> treeSnapshot(const std::string& dir, const std::string& skip = "");
