// The check of a current installation against the file index it was made
// from: at every start a quick look at each entry (nothing read), and on
// request every file hashed. What is damaged is fetched back and put in
// place; a check never stops the game from starting.
#pragma once

#include <string>

#include "update/documents.h"

enum class checkMode {
    quick,  // every entry of the kept index is there, of its kind
    full,   // and every file holds its content (--verify)
};

enum class checkOutcome {
    done,       // the installation stays, put right where it could be
    reinstall,  // a full check without an index to check against: install from the pack
};

checkOutcome checkGame(const std::string& base, const manifest& m, const std::string& gameDir, checkMode mode);
