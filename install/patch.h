// Patch updates: an installed game brought to the manifest's version by
// fetching only the pack's records whose content the installation lacks, and
// of a big file cut into chunks only the chunks it lacks, guided by the file
// index published beside the pack.
#pragma once

#include <string>

#include "install/download.h"
#include "platform/result.h"
#include "update/documents.h"
#include "winui/progress.h"

enum class patchOutcome { patched, fallback };

// Builds staging as extracting the manifest's pack would, from the files of
// gameDir that the index vouches for, the records and chunks fetched by range
// and the files made from chunks. fallback: the index, a record, a chunk or
// a file made from chunks cannot be trusted, or fetching would cost more than
// half of the pack; the pack installation should run instead.
// The current installation is only read.
Result<patchOutcome> patchGame(const std::string& base, const manifest& m, const std::string& gameDir,
                               const std::string& staging, progress& p, const downloadTuning& tuning);

// Where a patch keeps the records and chunks it fetched and the files it
// made, all checked, across runs, until the installation they were for is
// in place.
std::string patchStore(const std::string& gameDir);
