// The publisher's signatures of the update server's documents.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/result.h"

// A signature resource's body is refused past this many bytes.
constexpr size_t signatureLimit = 1024;

// Success when signatureText, the body of the document's signature resource
// (white space around it ignored), is the base64 text of a 64-byte r||s ECDSA
// P-256 signature of the SHA-256 of document by the public key whose base64
// text is keyText (65 bytes, uncompressed). Otherwise a "signature: ..." error.
Status checkSignature(std::string_view document, std::string_view signatureText,
                      std::string_view keyText);
