// Pieces of the HTTPS client shared by its two platform implementations.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"

// True when the request carries this header (names compare without case).
bool hasHeader(const std::vector<httpHeader>& headers, std::string_view name);

// The first of the variables that is set and not empty.
std::string firstEnv(std::initializer_list<std::string_view> names);

// A NO_PROXY list ("a.example, .b.example, 10.0.0.1") as a WinHTTP bypass
// list ("a.example;*.a.example;b.example;*.b.example;10.0.0.1"): like curl, a
// name covers its subdomains too, with or without a leading dot.
std::string winhttpBypassList(std::string_view noProxy);

// One request as the log tells it.
struct requestRecord {
    std::string url;
    std::string range{};  // the Range asked for; empty for none
    std::chrono::steady_clock::time_point started{};
    int status = 0;
    uint64_t bytes = 0;    // of the body, as the caller read it
    std::string version{};  // "HTTP/2", "HTTP/1.1"; empty where the platform does not say
    std::string error{};    // what ended the request or its body early
};

// A record of a request being sent now.
requestRecord requestStarted(const std::string& url, const std::vector<httpHeader>& headers);
// Writes the request's line to the run log: never its headers, which hold
// the application key.
void logRequest(const requestRecord& r);
