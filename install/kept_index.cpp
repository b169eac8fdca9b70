/*
 * Names the kept index and its staged copy, moves the staged one over the kept one and compares
 * the kept one's digest with a manifest's. The only state is the files on disk, so each call looks
 * afresh.
 */
#include "install/kept_index.h"

#include <vector>

#include "cmd/tavrine-desktop/appdir.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sha256.h"

std::string keptIndexPath() { return joinPath(appDir(), "game.files"); }

std::string stagedIndexPath() { return keptIndexPath() + ".new"; }

bool indexStaged() { return pathExists(stagedIndexPath()); }

void dropStagedIndex() {
    removeFilePatiently(stagedIndexPath());
    removeFilePatiently(stagedIndexPath() + ".part");  // a fetch killed before its digest was checked
}

void dropKeptIndex() { removeFilePatiently(keptIndexPath()); }

void adoptStagedIndex() {
    // With nothing staged, the kept index stays as it is.
    if (indexStaged()) renamePathPatiently(stagedIndexPath(), keptIndexPath());
}

bool keptIndexIs(const manifest& m) {
    std::vector<char> buffer(64 * 1024);
    Result<sha256Digest> digest = fileDigest(keptIndexPath(), buffer);
    return digest && equalIgnoringCase(digestText(*digest), m.FilesSHA256);
}
