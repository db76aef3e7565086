/*
 * Tests that parse_public_key and verify_signature accept minisign signatures from a matching
 * TestSigner, in both plain and prehashed form. They also check that altered packages, altered
 * signatures, altered trusted comments, foreign key ids and malformed keys are refused. Every
 * refusal must carry the "signature verification failed: " prefix.
 */
#include <gtest/gtest.h>

#include "signing_keys.h"
#include "updates/minisign.h"

using namespace bx::updates;

namespace {

// Views the string's characters as bytes without copying. The span is only valid while the
// string's storage lives, which holds here because each call uses a literal or a named local.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(Minisign, VerifiesPlainAndPrehashedSignatures) {
    bx::testing::TestSigner signer;
    auto key = parse_public_key(signer.public_key_setting());
    ASSERT_TRUE(key) << key.error();
    const std::string package = "new executable bytes";
    // Covers both layouts: "Ed" signs the message itself, while "ED" signs its BLAKE2b digest.
    for (bool prehashed : {false, true}) {
        auto ok = verify_signature(*key, signer.sign(package, prehashed), bytes(package));
        EXPECT_TRUE(ok) << ok.error();
    }
}

TEST(Minisign, RefusesEveryTamperedPart) {
    // Seeds 1 and 9 give different key ids, so the "other key id" case differs from the trusted
    // key in its id as well as its keypair.
    bx::testing::TestSigner signer(1), other(9);
    auto key = *parse_public_key(signer.public_key_setting());
    const std::string package = "new executable bytes";
    const std::string good = signer.sign(package);

    std::string bad_comment = good;
    // Changes one character of the trusted comment but keeps its global signature. Only the
    // signature over the signature and comment together can catch this edit.
    bad_comment.replace(bad_comment.find("timestamp"), 9, "timestamX");

    struct Case {
        const char* name;
        std::string signature;
        std::string message;
    } cases[] = {
        {"other package", good, "new executable bytez"}, {"truncated package", good, package.substr(0, 5)},
        {"other key id", other.sign(package), package},  {"edited trusted comment", bad_comment, package},
        {"not a signature file", "hello", package},      {"empty", "", package},
    };
    for (const auto& c : cases) {
        auto result = verify_signature(key, c.signature, bytes(c.message));
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.error().starts_with("signature verification failed: ")) << c.name << result.error();
    }
}

TEST(Minisign, SignatureFromAnotherKeyWithTheSameIdFails) {
    // Both signers use seed 1 and so share a key id, but each has its own random keypair, so a
    // matching id alone must not pass.
    bx::testing::TestSigner signer(1), impostor(1);
    auto key = *parse_public_key(signer.public_key_setting());
    EXPECT_FALSE(verify_signature(key, impostor.sign("pkg"), bytes("pkg")));
}

TEST(Minisign, RejectsMalformedKeys) {
    EXPECT_FALSE(parse_public_key(""));
    EXPECT_FALSE(parse_public_key("!!!"));
    // Has the 42-byte length of a key record ("Ed", an 8-byte id and a 32-byte key), but is the
    // base64 of the bare record rather than of the two-line file with its comment line.
    std::string no_comment = "Ed" + std::string(40, 'x');
    EXPECT_FALSE(parse_public_key(bx::testing::TestSigner::b64(no_comment.data(), no_comment.size())));
}
