// Requests to the update server.
#pragma once

#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/result.h"
#include "update/documents.h"

// GET serverBase + path with the application header, on the document client
// (10 s per exchange, made once per run). The answer whatever its status.
Result<httpResponse> serverGet(const std::string& path);
Result<versionInfo> fetchInfo();
Result<manifest> fetchManifest();

// The same against another base URL and publisher key (base64 of the public
// key; empty: the documents are not signed); the functions above pass
// serverBase and updateKey. Tests reach the local test server through these.
// With a key, a document counts as fetched only when its signature resource
// ("version.json.sig", "game/manifest.json.sig") vouches for it, checked
// before any field is read.
Result<httpResponse> serverGetFrom(const std::string& base, const std::string& path);
Result<versionInfo> fetchInfoFrom(const std::string& base, std::string_view key = {});
Result<manifest> fetchManifestFrom(const std::string& base, std::string_view key = {});
