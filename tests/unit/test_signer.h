// Signs documents as scripts/publish.py does, with a P-256 key pair made once
// per run of the suite, so that a test can sign whatever body it serves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The run's public key as base64 text, the form TAVRINE_UPDATE_KEY takes.
std::string runKey();
// The signature resource of document by the run's key: base64 of r||s over
// the document's SHA-256.
std::string runSignature(std::string_view document);
// Standard base64 with padding.
std::string base64Text(const std::vector<uint8_t>& data);

// The platform halves (test_signer_posix.cpp, test_signer_win32.cpp): the
// run's key as an uncompressed point (65 bytes), and the 64-byte r||s
// signature of a 32-byte digest. Either fails the running test when the
// system cannot make them.
std::vector<uint8_t> runKeyPoint();
std::vector<uint8_t> runSign(const std::vector<uint8_t>& digest);
