/*
 * Talks to a running test server through environment variables and files. The variables give its
 * addresses and its root directory; fault rules and logs are files in that root, which these
 * functions write, parse line by line or empty. A missing variable or a failed write ends in fail,
 * so a test stops there instead of going on with a wrong address or stale rules.
 */
#include "tests/unit/testserver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The served directory as this build's file functions spell it.
std::string hostPath(const std::string& linuxPath);

namespace {

// The recorded failure marks the test, and the exception leaves functions that return a value,
// where GoogleTest's ASSERT macros cannot be used.
[[noreturn]] void fail(const std::string& what) {
    ADD_FAILURE() << what;
    throw std::runtime_error(what);
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        fail(std::string(name) +
             " is not set: run the tests through scripts/with-test-server.sh");
    }
    return value;
}

// A file that cannot be opened reads as empty text, so a log that does not exist yet gives an
// empty list.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a write error that shows up just then is still caught by the
    // check below.
    out.close();
    if (!out) fail("cannot write " + path);
}

std::vector<nlohmann::json> jsonLines(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(readText(path));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

}  // namespace

std::string testServerUrl(const std::string& path) {
    return variable("TAVRINE_TEST_SERVER") + path;
}

std::string untrustedServerUrl(const std::string& path) {
    return variable("TAVRINE_TEST_UNTRUSTED") + path;
}

std::string testProxyUrl() { return variable("TAVRINE_TEST_PROXY"); }

std::string testRoot() { return hostPath(variable("TAVRINE_TEST_ROOT")); }

std::string testRootPath(const std::string& relative) {
    // Joined before the conversion, so that on Windows the "/" inside relative become backslashes
    // too.
    return hostPath(variable("TAVRINE_TEST_ROOT") + "/" + relative);
}

void setFaults(const std::string& json) {
    // With exceptions turned off, malformed JSON gives a discarded value that is not an array, so
    // it is refused here along with valid JSON of another type.
    if (!nlohmann::json::parse(json, nullptr, false).is_array()) {
        fail("fault rules must be a JSON list: " + json);
    }
    // Whole and atomic: the server reads the file on every request.
    std::string target = testRootPath("_faults.json");
    writeText(target + ".tmp", json);
    std::error_code ec;
    // The temporary file lies beside the target, so the rename stays within one file system and a
    // reader finds the old rules or the new ones, not half a file.
    std::filesystem::rename(target + ".tmp", target, ec);
    if (ec) fail("cannot replace " + target + ": " + ec.message());
}

void clearFaults() { setFaults("[]"); }

std::vector<loggedRequest> requestLog() {
    std::vector<loggedRequest> log;
    for (const auto& line : jsonLines(testRootPath("_requests.jsonl"))) {
        // A line without "path" or "headers" throws, while a missing "peer" counts as 0.
        loggedRequest r{line.at("path").get<std::string>(), {}, line.value("peer", 0)};
        for (const auto& [name, value] : line.at("headers").items()) {
            r.headers[name] = value.get<std::string>();
        }
        log.push_back(std::move(r));
    }
    return log;
}

void clearRequestLog() { writeText(testRootPath("_requests.jsonl"), ""); }

std::vector<std::string> proxyLog() {
    std::vector<std::string> targets;
    for (const auto& line : jsonLines(testRootPath("_proxy.jsonl"))) {
        targets.push_back(line.at("target").get<std::string>());
    }
    return targets;
}

void clearProxyLog() { writeText(testRootPath("_proxy.jsonl"), ""); }
