// Helpers of the HTTPS client tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/http_internal.h"

// What one GET gave: an error before any answer, or the status and the body
// read in chunks of the given size until its end or a read error.
struct fetched {
    std::optional<std::string> requestError;
    int status = 0;
    std::string body;
    std::optional<std::string> readError;
};
fetched fetch(httpClient& client, const std::string& url,
              const std::vector<httpHeader>& headers, size_t chunk = 65536);

// n bytes that neither repeat nor compress well; changed bytes show where.
std::string patternedBytes(size_t n);
// n bytes of text that gzip shrinks a lot.
std::string compressibleText(size_t n);
