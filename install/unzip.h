// Extraction of the game pack into a fresh directory.
#pragma once

#include <string>

#include "platform/result.h"
#include "winui/progress.h"

// Deletes target, then extracts every entry of the archive below it,
// refusing any entry whose path leaves it ("bad path in pack").
Status unzip(const std::string& pack, const std::string& target, progress& p);
