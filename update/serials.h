// The highest serial a signed launcher has accepted for each document, kept
// in its data directory, so that a server can never take players back to an
// older signed publishing.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

// The keep file's name in the data directory: one "<document> <serial>" line
// per document, e.g. "version.json 1718000000". It lives beside the game, not
// beside the executable, so a self-update keeps it and every launcher of the
// data directory shares it.
inline constexpr const char* serialsFileName = "serials.txt";

// For a body whose signature has verified, with document its name on the
// server ("version.json", "game/manifest.json") and keepFile the keep file:
// success when the body's "document" is that name and its "serial" is not
// below the one kept (with none kept, any serial or none). The serial is then
// kept, unless a higher one already is. A missing, unreadable or garbled keep
// file keeps nothing, and a failure to write it is no failure here: the
// document is good either way.
Status acceptSignedDocument(std::string_view body, std::string_view document,
                            const std::string& keepFile);
