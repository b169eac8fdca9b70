// Pieces of the HTTPS client shared by its two platform implementations.
#pragma once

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
