// Minisign public keys, signature files (with the version their trusted comment names) and base64.
// Input: the key setting, a NUL, the signature file.
#include <cstdint>
#include <span>
#include <string_view>

#include "updates/facility.h"
#include "updates/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const auto split = in.find('\0');
    const std::string_view key_text = in.substr(0, split);
    const std::string_view signature = split == std::string_view::npos ? std::string_view() : in.substr(split + 1);
    (void)bx::updates::base64_decode(key_text);
    auto key = bx::updates::parse_public_key(key_text);
    bx::updates::PublicKey any;
    if (key) any = *key;
    const std::uint8_t message[] = {'p', 'k', 'g'};
    (void)bx::updates::verify_signature(any, signature, std::span<const std::uint8_t>(message));
    // A forged signature never gets this far in verify_signature, so the comment's reader is fuzzed directly.
    if (auto file = bx::updates::parse_signature_file(signature))
        (void)bx::updates::signed_version(file->trusted_comment);
    return 0;
}
