// The two documents of the update server, fetched on one shared client.
#include "update/server.h"

#include <chrono>
#include <optional>

#include "cmd/tavrine-desktop/appdir.h"
#include "cmd/tavrine-desktop/settings.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "update/serials.h"
#include "update/signature.h"

namespace {

constexpr std::chrono::seconds documentTimeout{10};
constexpr size_t documentLimit = 65536;

// Made at the first request and kept for the run, so later requests may
// reuse its connections. A failure to make it is retried at the next call.
Result<httpClient*> documentClient() {
    static std::optional<httpClient> client;
    if (!client) {
        Result<httpClient> made = makeHttpClient({.timeout = documentTimeout, .userAgent = userAgent()});
        if (!made) return made.error();
        client = std::move(*made);
    }
    return &*client;
}

// At most limit bytes of the body; the reader sees the cut as the end of
// the data.
Result<std::string> readLimited(httpResponse& response, size_t limit) {
    std::string body(limit, '\0');
    size_t total = 0;
    while (total < limit) {
        Result<size_t> got = readBody(response, body.data() + total, limit - total);
        if (!got) return got.error();
        if (*got == 0) break;
        total += *got;
    }
    body.resize(total);
    return body;
}

// The body of base + path (at most limit bytes) when the server answers 200;
// otherwise the error statusPrefix + "server answered <status>", the body unread.
Result<std::string> fetchBody(const std::string& base, const std::string& path,
                              const std::string& statusPrefix, size_t limit) {
    Result<httpResponse> response = serverGetFrom(base, path);
    if (!response) return response.error();
    if (response->status != 200)
        return Error{statusPrefix + "server answered " + std::to_string(response->status)};
    return readLimited(*response, limit);
}

// The document's body; with a key, only once its signature resource, fetched
// right after it on the same client, vouches for the bytes received. One byte
// past the signature limit is read, so a longer body is refused unread.
Result<std::string> fetchDocument(const std::string& base, const std::string& path,
                                  const std::string& statusPrefix, std::string_view key) {
    Result<std::string> body = fetchBody(base, path, statusPrefix, documentLimit);
    if (!body || key.empty()) return body;
    Result<std::string> signature = fetchBody(base, path + ".sig", "signature: ", signatureLimit + 1);
    Status verdict = signature ? checkSignature(*body, *signature, key) : Status(signature.error());
    logLine("signature of " + path + ": " + (verdict ? std::string("verified") : "refused, " + verdict.error().text));
    if (!verdict) return verdict.error();
    return body;
}

// Without a key there is no stamp to check: its keys are skipped unread.
Status acceptStamp(std::string_view body, std::string_view document, const publisherTrust& trust) {
    if (trust.key.empty()) return {};
    return acceptSignedDocument(body, document, joinPath(trust.dataDir, serialsFileName));
}

}  // namespace

Result<httpResponse> serverGetFrom(const std::string& base, const std::string& path) {
    Result<httpClient*> client = documentClient();
    if (!client) return client.error();
    return httpGet(**client, base + path, {{"X-Tavrine-App", appKey}});
}

Result<versionInfo> fetchInfoFrom(const std::string& base, const publisherTrust& trust) {
    Result<std::string> body = fetchDocument(base, "version.json", "", trust.key);
    if (!body) return body.error();
    Result<versionInfo> info = readVersionInfo(*body);
    if (!info) return info;
    if (Status s = acceptStamp(*body, "version.json", trust); !s) return s.error();
    return info;
}

Result<manifest> fetchManifestFrom(const std::string& base, const publisherTrust& trust) {
    Result<std::string> body = fetchDocument(base, "game/manifest.json", "manifest: ", trust.key);
    if (!body) return body.error();
    Result<manifest> m = readManifest(*body);
    if (!m) return m;
    if (Status valid = checkManifest(*m); !valid) return valid.error();
    if (Status s = acceptStamp(*body, "game/manifest.json", trust); !s) return s.error();
    return m;
}

Result<httpResponse> serverGet(const std::string& path) {
    return serverGetFrom(serverBase, path);
}

Result<versionInfo> fetchInfo() {
    return fetchInfoFrom(serverBase, {updateKey, appDir()});
}

Result<manifest> fetchManifest() {
    return fetchManifestFrom(serverBase, {updateKey, appDir()});
}
