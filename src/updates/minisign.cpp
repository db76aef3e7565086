/*
 * Parses minisign public-key and signature files and checks a message against them with
 * libsodium's Ed25519. The public key arrives as base64 of the whole key file, so it is decoded
 * twice: once for the file, then again for its key record. verify_signature parses the signature
 * file, matches key ids, checks the message signature (over the raw bytes or over their BLAKE2b
 * hash), then checks the global signature that binds the trusted comment. Only after both checks
 * pass does it return that comment, which is the text signed_version reads the version from.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace bx::updates {
namespace {

constexpr std::string_view fail_prefix = "signature verification failed: ";

// Every signature failure goes through here, so its text always starts with the prefix callers
// test for.
Error sig_fail(std::string_view why) { return fail(std::string(fail_prefix) + std::string(why)); }

// The function-local static runs sodium_init once, even across threads; a result of 1 (already
// initialised) counts as ready, just as 0 does.
bool ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Splits on '\n' and drops one trailing '\r' per line; "a\r\n\nb\n" gives "a", "", "b", because a
// final newline adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    // The encoded length includes the terminating NUL, so the string is cut back to its text
    // below.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Trailing '=' are stripped so that padded and unpadded input both decode under the no-padding
// variant.
Result<std::string> base64_decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // Every 4 characters give at most 3 bytes; the +3 covers a partial final group, e.g. 6
    // characters give a 7-byte buffer for at most 4 bytes.
    std::string out(text.size() * 3 / 4 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // The end check rejects input in which decoding stopped early, so a stray character fails
    // instead of yielding a shorter result.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
        end != text.data() + text.size())
        return fail("invalid base64");
    out.resize(len);
    return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_file) {
    if (!ensure_sodium()) return fail("crypto library unavailable");
    auto file = base64_decode(base64_file);
    if (!file) return fail("invalid public key encoding");
    auto lines = lines_of(*file);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return fail("invalid public key file");
    auto record = base64_decode(lines[1]);
    // The record is 2 algorithm bytes "Ed", 8 of key id and 32 of key: 2 + 8 + 32 = 42.
    if (!record || record->size() != 42 || record->compare(0, 2, "Ed") != 0) return fail("invalid public key record");
    PublicKey key;
    std::memcpy(key.key_id.data(), record->data() + 2, 8);
    std::memcpy(key.key.data(), record->data() + 10, 32);
    return key;
}

Result<SignatureFile> parse_signature_file(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:")) return sig_fail("malformed signature file");
    auto record = base64_decode(lines[1]);
    // 74 = 2 algorithm bytes + 8 of key id + 64 of signature.
    if (!record || record->size() != 74) return sig_fail("malformed signature");
    SignatureFile file;
    // "ED" means the signature covers the message's hash; "Ed" means it covers the raw bytes;
    // anything else is refused.
    file.prehashed = record->compare(0, 2, "ED") == 0;
    if (!file.prehashed && record->compare(0, 2, "Ed") != 0) return sig_fail("unsupported signature algorithm");
    std::memcpy(file.key_id.data(), record->data() + 2, 8);
    std::memcpy(file.signature.data(), record->data() + 10, 64);
    constexpr std::string_view trusted = "trusted comment: ";
    if (!lines[2].starts_with(trusted)) return sig_fail("missing trusted comment");
    file.trusted_comment = lines[2].substr(trusted.size());
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return sig_fail("malformed trusted comment signature");
    std::memcpy(file.global_signature.data(), global->data(), 64);
    return file;
}

Result<std::string> verify_signature(const PublicKey& key, std::string_view signature_file,
                                     std::span<const std::uint8_t> message) {
    if (!ensure_sodium()) return sig_fail("crypto library unavailable");
    auto file = parse_signature_file(signature_file);
    // The parse error already carries the prefix, so it is passed on with fail, not sig_fail, and
    // the prefix is not doubled.
    if (!file) return fail(file.error());
    if (file->key_id != key.key_id) return sig_fail("the signature was made with another key");

    int ok;
    if (file->prehashed) {
        // An unkeyed BLAKE2b digest of the maximum length (64 bytes), the length the prehashed
        // form signs.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, message.data(), message.size(), nullptr, 0);
        ok = crypto_sign_verify_detached(file->signature.data(), digest, sizeof digest, key.key.data());
    } else {
        ok = crypto_sign_verify_detached(file->signature.data(), message.data(), message.size(), key.key.data());
    }
    if (ok != 0) return sig_fail("the package does not match its signature");

    // The global signature covers the 64 signature bytes followed by the comment text, which ties
    // the comment to this very signature.
    std::string signed_part(reinterpret_cast<const char*>(file->signature.data()), file->signature.size());
    signed_part += file->trusted_comment;
    if (crypto_sign_verify_detached(file->global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                    key.key.data()) != 0)
        return sig_fail("the trusted comment does not match its signature");
    return std::move(file->trusted_comment);
}

}  // namespace bx::updates
