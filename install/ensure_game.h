// The installation transaction: download, extract, mark and swap.
#pragma once

#include <string>

#include "install/game_check.h"
#include "platform/result.h"
#include "update/documents.h"

// The game directory holding the manifest's version, installing it first
// when the installed game is missing or of another version, and checking it
// (and putting it right) when it is current.
Result<std::string> ensureGame(const manifest& m, checkMode mode = checkMode::quick);
// ensureGame with the pack from another server base ("https://host/path/").
Result<std::string> ensureGameFrom(const std::string& base, const manifest& m, checkMode mode = checkMode::quick);
// The version marker's text in a game directory, trimmed; empty when unreadable.
std::string installedVersion(const std::string& gameDir);
