// The file index of the installation in the game directory, kept in the data
// directory so that every start can check the installation against it
// without asking the server. It is only ever the index of the installation
// in place: an installation stages its index, the kept one goes before the
// new installation is swapped in, and the staged one becomes the kept one
// after.
#pragma once

#include <string>

#include "platform/result.h"
#include "update/documents.h"

// "<data directory>/game.files".
std::string keptIndexPath();

// Where the index of the installation being made is staged.
std::string stagedIndexPath();
bool indexStaged();
// Forgets what an earlier run staged; an installation starts with this.
void dropStagedIndex();
// Removes the kept index: the installation it describes is about to go.
void dropKeptIndex();
// Makes the staged index the kept one, once its installation is in place.
void adoptStagedIndex();

// Whether there is a kept index and its digest is the manifest's index
// digest.
bool keptIndexIs(const manifest& m);
