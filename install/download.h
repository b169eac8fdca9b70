// The resumable, verified download of the game pack.
#pragma once

#include <chrono>
#include <string>

#include "platform/result.h"
#include "update/documents.h"
#include "winui/progress.h"

// Fetches "game/<Pack>" into dest through dest + ".part", resuming it, in at
// most four attempts, and renames it to dest once its SHA-256 matches.
Status download(const manifest& m, const std::string& dest, progress& p);
