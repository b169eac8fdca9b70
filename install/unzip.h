// Extraction of the game pack into a fresh directory.
#pragma once

#include <string>

#include "platform/result.h"
#include "platform/zip.h"
#include "winui/progress.h"

// Deletes target, then extracts every entry of the archive below it,
// refusing any entry whose path leaves it ("bad path in pack"). The entries'
// content is written by extractionWorkers() threads; what is left on success
// and the error on failure are those of one entry after another.
Status unzip(const std::string& pack, const std::string& target, progress& p);
// The same with the given number of worker threads; with none, every step
// runs on the calling thread.
Status unzip(const std::string& pack, const std::string& target, progress& p, unsigned workers);
// The extraction of the pack at path pack, its central directory already read.
Status unzip(zipArchive& archive, const std::string& pack, const std::string& target, progress& p);
// The name under which Windows knows the file at path: any letter case, and
// no stream name (":s"). Entries with one key write one file.
std::string fileKey(const std::string& path);
