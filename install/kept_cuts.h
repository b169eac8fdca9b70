// How the installed big files cut, as the installation's own kept index
// tells: a patch then needs not read a changed big file before it knows
// which chunks to fetch, and reads it once, to rebuild. The files may have
// changed since they were installed: what is rebuilt from these cuts counts
// only once its whole digest is checked, and a rebuild that fails is planned
// again from the files' real cuts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/file_cut.h"
#include "install/file_index.h"
#include "install/patch_place.h"

// The cuts, as the index kept at keptPath tells them, of the installed
// files (in own) of the lines with chunks that place content (placed): of
// each file whose kept entry has chunks cut with sizes, the installed
// file's size and another content than the line's. Each holds the chunks of
// wanted, each once, where it first lies. None when no index is kept or it
// cannot be read.
fileCuts keptCuts(const std::string& keptPath, const std::vector<indexLine>& lines,
                  const std::vector<uint32_t>& placed, const chunkSizes& sizes, const pathsBelow& own,
                  const digestSet& wanted);
