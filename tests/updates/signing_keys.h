// Throw-away minisign keys and signatures for tests, made with libsodium.
#pragma once

#include <sodium.h>

#include <string>
#include <string_view>

#include "updates/minisign.h"

namespace bx::testing {

// Each instance makes a fresh Ed25519 keypair and writes keys and signatures in minisign's text
// layout. key_id comes from a seed, not from the key, so two signers can share an id.
struct TestSigner {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    unsigned char key_id[8];

    explicit TestSigner(unsigned char id_seed = 1) {
        // libsodium must initialise before any other call, so a failure ends the test run.
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk, sk);
        // Seed 1 gives id bytes 1 to 8, and seed 9 gives 9 to 16.
        for (int i = 0; i < 8; ++i) key_id[i] = static_cast<unsigned char>(id_seed + i);
    }

    static std::string b64(const void* data, std::size_t n) {
        return updates::base64_encode({static_cast<const std::uint8_t*>(data), n});
    }

    // The base64 of the two-line public-key file, as the configuration holds it.
    std::string public_key_setting() const {
        std::string record = "Ed";
        record.append(reinterpret_cast<const char*>(key_id), 8);
        record.append(reinterpret_cast<const char*>(pk), 32);
        // The record is base64-encoded inside the file, and then the whole file is base64-encoded
        // again.
        std::string file = "untrusted comment: minisign public key\n" + b64(record.data(), record.size()) + "\n";
        return b64(file.data(), file.size());
    }

    // Returns four lines: an untrusted comment, the base64 of algorithm, id and signature, the
    // trusted comment, and the base64 of the global signature.
    std::string sign(std::string_view message, bool prehashed = false,
                     std::string_view trusted_comment = "timestamp:1700000000") const {
        unsigned char sig[64];
        if (prehashed) {
            // The prehashed form signs a keyless BLAKE2b digest of crypto_generichash_BYTES_MAX
            // (64) bytes instead of the message.
            unsigned char digest[crypto_generichash_BYTES_MAX];
            crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()),
                               message.size(), nullptr, 0);
            crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
        } else {
            crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                 sk);
        }
        // The algorithm tag tells a verifier whether to hash the message before checking it.
        std::string record = prehashed ? "ED" : "Ed";
        record.append(reinterpret_cast<const char*>(key_id), 8);
        record.append(reinterpret_cast<const char*>(sig), 64);
        // The global signature covers the 64 signature bytes followed by the trusted comment text,
        // which binds the comment to this signature, so editing either breaks it.
        std::string global_msg(reinterpret_cast<const char*>(sig), 64);
        global_msg += trusted_comment;
        unsigned char global[64];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                             global_msg.size(), sk);
        return "untrusted comment: signature from test key\n" + b64(record.data(), record.size()) +
               "\ntrusted comment: " + std::string(trusted_comment) + "\n" + b64(global, 64) + "\n";
    }
};

}  // namespace bx::testing
