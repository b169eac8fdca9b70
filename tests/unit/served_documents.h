// The update server's two documents on the local test server.
#pragma once

#include <cstddef>
#include <string>

// The test server's base URL for the launcher, ".../tavrine/".
std::string documentBase();
// Serves text as base + path ("version.json", "game/manifest.json"), with no
// fault rules and an empty request log.
void serveDocument(const std::string& path, const std::string& text);
// Serves text as base + path and, as base + path + ".sig", its signature by
// the run's key (tests/unit/test_signer.h); no fault rules, an empty log.
void serveSignedDocument(const std::string& path, const std::string& text);
// A version document whose object is exactly length bytes long (at least 24)
// and names version "v", followed by after.
std::string paddedVersionDocument(size_t length, const std::string& after);
