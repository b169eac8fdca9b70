// ECDSA P-256 signature checks of SHA-256 digests.
#pragma once

#include <array>
#include <cstdint>

#include "platform/result.h"
#include "platform/sha256.h"

// A public key in uncompressed form: 0x04, then X and Y, 32 big-endian bytes each.
using p256Key = std::array<uint8_t, 65>;
// A signature: r, then s, 32 big-endian bytes each.
using p256Signature = std::array<uint8_t, 64>;

// Success when signature is a valid signature of digest by key. A signature
// that is not (r or s zero or not below the curve's order included) is
// "signature: does not verify"; a key that is not a point of the curve is an
// error too. Every failure means the digest is not vouched for.
Status verifyP256(const p256Key& key, const sha256Digest& digest, const p256Signature& signature);
