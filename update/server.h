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

// The same against another base URL; the functions above pass serverBase.
// Tests reach the local test server through these.
Result<httpResponse> serverGetFrom(const std::string& base, const std::string& path);
Result<versionInfo> fetchInfoFrom(const std::string& base);
Result<manifest> fetchManifestFrom(const std::string& base);
