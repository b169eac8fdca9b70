// Requests to the update server.
#pragma once

#include <string>

#include "platform/http.h"
#include "platform/result.h"
#include "update/documents.h"

// GET serverBase + path with the application header, on the document client
// (10 s per exchange, made once per run). The answer whatever its status.
Result<httpResponse> serverGet(const std::string& path);
Result<versionInfo> fetchInfo();
Result<manifest> fetchManifest();

// What a launcher trusts: the publisher's key (base64 of the public key;
// empty: the documents are not signed) and, with a key, the data directory
// that holds the keep file of serials (update/serials.h).
struct publisherTrust {
    std::string key;
    std::string dataDir;
};

// The same against another base URL and trust; the functions above pass
// serverBase, updateKey and appDir(). Tests reach the local test server
// through these. With a key, a document counts as fetched only when its
// signature resource ("version.json.sig", "game/manifest.json.sig") vouches
// for it, checked before any field is read, and, once read and found valid,
// its stamp names it and its serial is not below the one kept.
Result<httpResponse> serverGetFrom(const std::string& base, const std::string& path);
Result<versionInfo> fetchInfoFrom(const std::string& base, const publisherTrust& trust = {});
Result<manifest> fetchManifestFrom(const std::string& base, const publisherTrust& trust = {});
