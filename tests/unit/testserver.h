// The GoogleTest side of the local HTTPS test server (tests/server/README.md):
// addresses, the served root, fault rules and the request logs. Every function
// fails the running test loudly when the binary was not started through
// scripts/with-test-server.sh.
#pragma once

#include <map>
#include <string>
#include <vector>

struct loggedRequest {
    std::string path;                            // request target as sent
    std::map<std::string, std::string> headers;  // lower-case names
    int peer = 0;                                // client port: one per connection
};

// The trusted server's base address plus path (no leading "/"), e.g.
// testServerUrl("tavrine/version.json") == "https://localhost:PORT/tavrine/version.json".
std::string testServerUrl(const std::string& path);
// The same tree behind a certificate no trusted authority signed.
std::string untrustedServerUrl(const std::string& path);
// The CONNECT proxy, "http://127.0.0.2:PORT".
std::string testProxyUrl();
// The served directory in this build's path form ("Z:\..." on Windows).
std::string testRoot();
// The served directory joined with a relative path ("/"-separated).
std::string testRootPath(const std::string& relative);

// Replaces the fault rules with this JSON list (written atomically).
void setFaults(const std::string& json);
void clearFaults();

std::vector<loggedRequest> requestLog();
void clearRequestLog();
// The CONNECT targets seen, e.g. "localhost:43121".
std::vector<std::string> proxyLog();
void clearProxyLog();

