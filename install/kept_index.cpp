/*
 * Keeps the index in two files side by side, the kept one and a staged one with ".new" added to
 * its name. Adopting renames the staged file to the kept name, and reading gives text out only
 * once its digest matches the manifest.
 */
#include "install/kept_index.h"

#include "cmd/tavrine-desktop/appdir.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sha256.h"

namespace {

std::string stagedPath() { return keptIndexPath() + ".new"; }

}  // namespace

std::string keptIndexPath() { return joinPath(appDir(), "game.files"); }

Status stageIndex(const std::string& text) { return writeWholeFile(stagedPath(), text); }

bool indexStaged() { return pathExists(stagedPath()); }

void dropStagedIndex() { removeFilePatiently(stagedPath()); }

void dropKeptIndex() { removeFilePatiently(keptIndexPath()); }

void adoptStagedIndex() {
    // With nothing staged, the kept index stays as it is.
    if (indexStaged()) renamePathPatiently(stagedPath(), keptIndexPath());
}

std::optional<std::string> keptIndexFor(const manifest& m) {
    Result<std::string> text = readWholeFile(keptIndexPath());
    if (!text) return std::nullopt;
    Result<std::string> digest = textDigest(*text);
    if (!digest || !equalIgnoringCase(*digest, m.FilesSHA256)) return std::nullopt;
    return std::move(*text);
}
