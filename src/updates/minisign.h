// Verification of minisign Ed25519 signatures (plain and pre-hashed), with the trusted comment checked.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace bx::updates {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// `text` is the base64 of the two-line public-key file (comment line, key line).
Result<PublicKey> parse_public_key(std::string_view base64_file);

// `signature_file` is the four-line signature file text. Every failure text starts with
// "signature verification failed: ".
Status verify_signature(const PublicKey& key, std::string_view signature_file, std::span<const std::uint8_t> message);

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Standard alphabet; padding optional; no white space.
Result<std::string> base64_decode(std::string_view text);

}  // namespace bx::updates
