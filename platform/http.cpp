/*
 * Compares header names, reads settings from the environment, rewrites proxy exceptions and logs
 * requests. A record starts in requestStarted, which stamps the time and copies the Range; the
 * client fills in the rest, and logRequest makes one line of it. The logged time therefore runs
 * until logRequest is called.
 */
#include "platform/http.h"

#include <algorithm>
#include <cctype>

#include "platform/env.h"
#include "platform/log.h"
#include "platform/http_internal.h"

namespace {

bool equalNoCase(std::string_view a, std::string_view b) {
    // The form with both ends given also returns false for unequal lengths.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

bool hasHeader(const std::vector<httpHeader>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const httpHeader& h) { return equalNoCase(h.name, name); });
}

std::string firstEnv(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        std::optional<std::string> value = getEnv(name);
        if (value && !value->empty()) return *value;
    }
    return {};
}

std::string winhttpBypassList(std::string_view noProxy) {
    std::string list;
    while (!noProxy.empty()) {
        size_t comma = noProxy.find(',');
        std::string_view entry = trimmed(noProxy.substr(0, comma));
        // Without the npos case, comma + 1 would wrap to 0 and the loop would never end.
        noProxy.remove_prefix(comma == std::string_view::npos ? noProxy.size() : comma + 1);
        if (entry.starts_with('.')) entry.remove_prefix(1);
        // Skips what doubled commas, blanks or a lone dot leave behind.
        if (entry.empty()) continue;
        if (!list.empty()) list += ';';
        list += entry;
        if (entry != "*") list += ";*." + std::string(entry);
    }
    return list;
}

requestRecord requestStarted(const std::string& url, const std::vector<httpHeader>& headers) {
    requestRecord r{.url = url, .started = std::chrono::steady_clock::now()};
    for (const httpHeader& h : headers) {
        if (equalNoCase(h.name, "Range")) r.range = h.value;
    }
    return r;
}

void logRequest(const requestRecord& r) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - r.started);
    std::string line = "GET " + r.url;
    if (!r.range.empty()) line += " (" + r.range + ")";
    // Status 0 means no final answer came, so a failure reads "GET url: 12 ms, failed: reason",
    // without status or byte count.
    if (r.status != 0) line += ": " + std::to_string(r.status) + ", " + std::to_string(r.bytes) + " bytes";
    line += (r.status != 0 ? ", " : ": ") + std::to_string(ms.count()) + " ms";
    if (!r.version.empty()) line += ", " + r.version;
    if (!r.error.empty()) line += ", failed: " + r.error;
    logLine(line);
}
