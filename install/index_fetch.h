// The pack's file index as the server publishes it beside the pack.
#pragma once

#include <string>

#include "install/download.h"
#include "platform/result.h"
#include "update/documents.h"

// Fetches the index into the file at path, in as many attempts as the pack
// download makes, written beside it and moved there once its digest is the
// manifest's: a line of it is read only then. false, with no file at path,
// when the server gives another status than 200, more than the index's
// limit or another digest: the index cannot be trusted. An error when every
// attempt failed to get an answer.
Result<bool> fetchIndex(const std::string& base, const manifest& m, const downloadTuning& tuning,
                        const std::string& path);
