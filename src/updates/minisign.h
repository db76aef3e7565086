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

// The four lines of a signature file, decoded but not yet verified.
struct SignatureFile {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;                      // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};  // over `signature` followed by the trusted comment
};

// Every failure text starts with "signature verification failed: ", as do verify_signature's.
Result<SignatureFile> parse_signature_file(std::string_view text);

// `signature_file` is the four-line signature file text; returns its trusted comment once both the message
// and the comment are proved to come from `key`.
Result<std::string> verify_signature(const PublicKey& key, std::string_view signature_file,
                                     std::span<const std::uint8_t> message);

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Standard alphabet; padding optional; no white space.
Result<std::string> base64_decode(std::string_view text);

}  // namespace bx::updates
