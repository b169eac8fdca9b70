// Base64 text, standard alphabet with "=" padding.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/result.h"

// The bytes of canonical base64 text: the standard alphabet only, a length
// that is a multiple of 4, "=" padding exactly where due and zero bits under
// it. Anything else (white space included) is "base64: invalid".
Result<std::vector<uint8_t>> decodeBase64(std::string_view text);
