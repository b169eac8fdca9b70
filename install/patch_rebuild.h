// Big files rebuilt chunk by chunk: an entry with chunks whose content no
// file holds is made in the patch's store from the chunks that installed
// files still hold, found by cutting them as the index cut the new content,
// and the chunks fetched; it counts once its whole digest matches its line.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "install/file_cut.h"
#include "install/file_index.h"
#include "install/patch_fetch.h"
#include "install/patch_place.h"
#include "platform/result.h"

// Where a chunk's content lies on disk.
struct chunkPlace {
    std::string path;
    uint64_t offset = 0;
    bool fetched = false;  // by this run, into the store
};

struct rebuildPlan {
    std::vector<const indexLine*> lines;                              // one per content to rebuild
    std::unordered_map<sha256Digest, chunkPlace, digestHash> places;  // every chunk they need, by digest
    std::vector<fetchPiece> fetch;                                    // one per chunk found nowhere
    size_t reused = 0;                                                // chunk lines not fetched by this run
    uint64_t fetchedContent = 0;                                      // the content of the fetched chunks
    uint64_t rebuiltContent = 0;                                      // the content of the rebuilt files
};

// Plans the rebuild of every entry with chunks whose content sources lacks:
// the installed files of their names (in own) are cut with the index's
// chunk sizes and hashed on a few threads, unless cut holds them already
// (with every chunk of the index they hold); a chunk a file of sources holds
// whole or a cut file holds is read from there, any other is fetched into
// "<store>/<sha256>". Each rebuilt content joins sources at
// "<store>/<sha256>", where rebuildFiles makes it.
rebuildPlan planRebuilds(const std::vector<indexLine>& lines, const chunkSizes& sizes, const pathsBelow& own,
                         contentSources& sources, const std::string& store, const fileCuts& cut);

// Makes the planned files in store once the chunks to fetch are there.
// false: a file's content is not its line's (a chunk source changed, or the
// index's chunks do not make its content); nothing of it counts then.
Result<bool> rebuildFiles(const rebuildPlan& plan, const std::string& store);
