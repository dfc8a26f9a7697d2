#include "crypto/crypto.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/random.h"
#include "crypto/aead.h"
#include "crypto/base64.h"

namespace moravik {
namespace {

std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

std::vector<std::uint8_t> fresh(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  EXPECT_TRUE(random_bytes(out));
  return out;
}

// The message a user would see, or "ok".
template <typename T>
std::string outcome(const Result<T>& result) {
  return result ? "ok" : result.error().message();
}

TEST(RandomBytes, FillsBuffersLargerThanOneDraw) {
  // 1000 bytes need four draws from the source; a chunking fault would leave a zero tail.
  std::vector<std::uint8_t> a(1000), b(1000);
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
  EXPECT_NE(std::vector<std::uint8_t>(a.end() - 64, a.end()), std::vector<std::uint8_t>(64, 0));
  EXPECT_TRUE(random_bytes(std::span<std::uint8_t>{}));
}

TEST(PasswordHash, NewVerifiersHaveTheFixedFormAndVerify) {
  const auto first = create_password_hash("hunter2");
  const auto second = create_password_hash("hunter2");
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second);
  for (const std::string& verifier : {*first, *second}) {
    ASSERT_EQ(verifier.size(), 97u) << verifier;
    ASSERT_TRUE(verifier.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << verifier;
    const std::string_view tail = std::string_view(verifier).substr(31);
    ASSERT_EQ(tail[22], '$');
    EXPECT_EQ(base64_decode_unpadded(tail.substr(0, 22))->size(), 16u);
    EXPECT_EQ(base64_decode_unpadded(tail.substr(23))->size(), 32u);
  }
  EXPECT_NE(*first, *second);  // fresh salt each time
  EXPECT_EQ(verify_password("hunter2", *first), true);
  EXPECT_EQ(verify_password("hunter2", *second), true);
  EXPECT_EQ(verify_password("hunter3", *first), false);
  EXPECT_EQ(verify_password(" hunter2", *first), false);
}

TEST(PasswordHash, EmptyPasswordIsAnOrdinaryPassword) {
  const auto verifier = create_password_hash("");
  ASSERT_TRUE(verifier) << verifier.error().message();
  EXPECT_EQ(verify_password("", *verifier), true);
  EXPECT_EQ(verify_password(std::string_view("\0", 1), *verifier), false);
}

// Verifiers written by an independent Argon2 tool, with costs, variants and versions of their own.
TEST(PasswordHash, VerifiersFromAnotherImplementationVerify) {
  struct Case {
    std::string_view password, verifier;
    bool matches;
  };
  const Case cases[] = {
      {"correct horse",
       "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0MTZi$LP38kXd1S2aAiS1EN9gXTeE6Lwy0JZl0l74hz3+CNaI",
       true},
      {"correct horse", "$argon2i$v=16$m=4096,t=3,p=2$c2FsdHNhbHRzYWx0MTZi$yL8xpNVhukMpzm8VlpCsyjG7A8dXmUP5",
       true},
      {"correct horsf", "$argon2i$v=16$m=4096,t=3,p=2$c2FsdHNhbHRzYWx0MTZi$yL8xpNVhukMpzm8VlpCsyjG7A8dXmUP5",
       false},
      {"correct horse", "$argon2d$v=19$m=1024,t=1,p=4$c2FsdHNhbHRzYWx0MTZi$y39w0e12Ka6Ou2yYs5NLJA", true},
      {"correct horsf", "$argon2d$v=19$m=1024,t=1,p=4$c2FsdHNhbHRzYWx0MTZi$y39w0e12Ka6Ou2yYs5NLJA", false},
      // No version field means version 19, never 16.
      {"correct horse", "$argon2d$m=1024,t=1,p=4$c2FsdHNhbHRzYWx0MTZi$y39w0e12Ka6Ou2yYs5NLJA", true},
      {"correct horse", "$argon2i$m=4096,t=3,p=2$c2FsdHNhbHRzYWx0MTZi$yL8xpNVhukMpzm8VlpCsyjG7A8dXmUP5",
       false},
      // The same hash under another variant or version is a different hash.
      {"correct horse", "$argon2i$v=19$m=1024,t=1,p=4$c2FsdHNhbHRzYWx0MTZi$y39w0e12Ka6Ou2yYs5NLJA", false},
      {"correct horse", "$argon2d$v=16$m=1024,t=1,p=4$c2FsdHNhbHRzYWx0MTZi$y39w0e12Ka6Ou2yYs5NLJA", false},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_password(c.password, c.verifier), c.matches) << c.verifier;
}

// A well-formed PHC string that cannot match answers false, quickly, without an error.
TEST(PasswordHash, WellFormedButUnusableVerifiersAnswerFalse) {
  const std::string_view salt_hash = "$c2FsdHNhbHRzYWx0MTZi$y39w0e12Ka6Ou2yYs5NLJA";
  const std::string_view params[] = {
      "$argon2x$v=19$m=1024,t=1,p=4",
      "$scrypt$ln=15,r=8,p=1",
      "$argon2d$v=18$m=1024,t=1,p=4",
      "$argon2d$v=019$m=1024,t=1,p=4",
      "$argon2d$v=4294967315$m=1024,t=1,p=4",
      "$argon2d$v=19$t=1,m=1024,p=4",           // not the Argon2 parameter order
      "$argon2d$v=19$m=1024,t=1",               // missing parameter
      "$argon2d$v=19$m=1024,t=1,p=4,data=abc",  // extra parameter
      "$argon2d$v=19",                          // no parameters at all
      "$argon2d$v=19$m=01024,t=1,p=4",          // not canonical decimal
      "$argon2d$v=19$m=-1,t=1,p=4",
      "$argon2d$v=19$m=4294967296,t=1,p=4",  // beyond 32 bits
      "$argon2d$v=19$m=7,t=1,p=1",           // Argon2 refuses: too little memory
      "$argon2d$v=19$m=1024,t=0,p=4",        // Argon2 refuses: no pass
      "$argon2d$v=19$m=1024,t=1,p=0",        // Argon2 refuses: no lane
      "$argon2d$v=19$m=4194305,t=1,p=1",     // past the memory ceiling (over 4 GiB)
      "$argon2d$v=19$m=8,t=4000000,p=1",     // past the pass ceiling (millions of passes)
      "$argon2d$v=19$m=4294967295,t=4294967295,p=1",
      "$argon2d$v=19$m=65536,t=1,p=256",     // past the lane ceiling
      "$argon2id$v=19$m=2097152,t=2,p=255",  // 2 GiB over 255 lanes: seconds of work per try
  };
  for (const auto param : params) {
    const std::string verifier = std::string(param) + std::string(salt_hash);
    EXPECT_EQ(verify_password("correct horse", verifier), false) << verifier;
  }
  const std::string_view incomplete[] = {
      "$argon2d$v=19$m=1024,t=1,p=4",                                // no salt, no hash
      "$argon2d$v=19$m=1024,t=1,p=4$c2FsdHNhbHRzYWx0MTZi",           // no hash
      "$argon2d$v=19$m=1024,t=1,p=4$c2FsdA$y39w0e12Ka6Ou2yYs5NLJA",  // salt too short for Argon2
      "$argon2d$v=19$m=1024,t=1,p=4$c2FsdHNhbHRzYWx0MTZi$y39w",      // output too short for Argon2
  };
  for (const auto verifier : incomplete)
    EXPECT_EQ(verify_password("correct horse", verifier), false) << verifier;
}

// The ceilings: at most 256 MiB, 16 passes, 16 lanes. A verifier past one never matches,
// even when its hash is right; one inside them, as common tools write, still does.
TEST(PasswordHash, CostsPastTheCeilingsNeverMatchEvenWithTheRightHash) {
  const struct {
    std::uint32_t m, t, p;
    bool matches;
  } cases[] = {
      {65536, 3, 4, true},            // 64 MiB, 3 passes, 4 lanes: a common tool's default
      {16 * 8, 16, 16, true},         // the pass and lane ceilings themselves
      {8, 17, 1, false},              // one pass too many
      {17 * 8, 1, 17, false},         // one lane too many
      {256 * 1024 + 8, 1, 1, false},  // just over 256 MiB
  };
  const std::string password = "correct horse";
  const std::string salt = "saltsaltsalt16b!";
  for (const auto& c : cases) {
    char encoded[256];
    ASSERT_EQ(argon2id_hash_encoded(c.t, c.m, c.p, password.data(), password.size(), salt.data(), salt.size(),
                                    32, encoded, sizeof encoded),
              ARGON2_OK);
    EXPECT_EQ(verify_password(password, encoded), c.matches) << encoded;
  }
}

TEST(PasswordHash, StringsOutsideThePhcGrammarAreErrors) {
  struct Case {
    std::string_view verifier, description;
  };
  const Case cases[] = {
      {"", "missing leading '$'"},
      {"hunter2", "missing leading '$'"},
      {"argon2id$v=19$m=1024,t=1,p=4$c2FsdHNhbHQ$aGFzaGhhc2g", "missing leading '$'"},
      {"$", "empty field"},
      {"$$argon2id", "empty field"},
      {"$argon2id$v=19$m=1024,t=1,p=4$c2FsdHNhbHQ$aGFzaGhhc2g$", "empty field"},
      {"$argon2id$v=19$m=1024,t=1,p=4$$aGFzaGhhc2g", "empty field"},
      {"$ARGON2ID$v=19$m=1024,t=1,p=4$c2FsdHNhbHQ$aGFzaGhhc2g", "invalid algorithm identifier"},
      {"$argon 2id$v=19$m=1024,t=1,p=4$c2FsdHNhbHQ$aGFzaGhhc2g", "invalid algorithm identifier"},
      {"$argon2id$v=abc$m=1024,t=1,p=4$c2FsdHNhbHQ$aGFzaGhhc2g", "invalid version"},
      {"$argon2id$v=$m=1024,t=1,p=4$c2FsdHNhbHQ$aGFzaGhhc2g", "invalid version"},
      {"$argon2id$v=19$m=1024,,p=4$c2FsdHNhbHQ$aGFzaGhhc2g", "invalid parameter list"},
      {"$argon2id$v=19$m=1024,t=,p=4$c2FsdHNhbHQ$aGFzaGhhc2g", "invalid parameter list"},
      {"$argon2id$v=19$M=1024,t=1,p=4$c2FsdHNhbHQ$aGFzaGhhc2g", "invalid parameter list"},
      {"$argon2id$v=19$m=1024,t=1,p=4$c2FsdHNhbHQ=$aGFzaGhhc2g",
       "invalid salt encoding: Invalid symbol 61, offset 11."},
      {"$argon2id$v=19$m=1024,t=1,p=4$c2FsdHNhbHQ$aGFz aGhhc2g",
       "invalid hash encoding: Invalid symbol 32, offset 4."},
      {"$argon2id$v=19$m=1024,t=1,p=4$c2FsdHNhbHQ$aGFzaGhhc2h",
       "invalid hash encoding: Invalid last symbol 104, offset 10."},
      {"$argon2id$v=19$m=1024,t=1,p=4$c2FsdHNhbHQ$aGFzaGhhc2g$aGFzaA", "too many fields"},
  };
  for (const auto& c : cases) {
    const auto result = verify_password("x", c.verifier);
    EXPECT_EQ(outcome(result), "加密错误: 哈希解析失败: " + std::string(c.description)) << c.verifier;
  }
}

TEST(KeyDerivation, MatchesAnIndependentArgon2idWithTheVaultParameters) {
  struct Case {
    std::string_view password, salt, key_hex;
  };
  // Computed with two other Argon2id implementations, which agree.
  const Case cases[] = {
      {"password", "somesaltsomesalt", "2b5dc4054886ec957ef59c73b661c54dd6fb274590b278f657c6d96aac8fa6d1"},
      {"", "somesaltsomesalt", "b19e3cdd56c82283b09de3bc66c2245e1d9b5c33c356765d57872ed2929b33c2"},
      {"密码", "12345678", "01bec2252c869efe470a70fd09d84d9f3869d738eebd554ddf58aaeefe656552"},
  };
  for (const auto& c : cases) {
    const auto key = derive_key_encryption_key(c.password, bytes_of(c.salt));
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(std::vector<std::uint8_t>(key->span().begin(), key->span().end()), hex(c.key_hex))
        << c.password;
  }
}

TEST(KeyDerivation, SaltTooShortForArgon2IsAnError) {
  for (std::size_t n : {0u, 7u}) {
    EXPECT_EQ(outcome(derive_key_encryption_key("pw", std::vector<std::uint8_t>(n, 1))),
              "加密错误: 密钥派生失败: Salt is too short")
        << n;
  }
}

// The cipher against the published AES-256 GCM vectors (96-bit IV, no associated data).
TEST(Aes256Gcm, PublishedVectors) {
  struct Case {
    std::string_view key, nonce, plaintext, ciphertext, tag;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
       "d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16ae"
       "df5aa0de65"
       "7ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61"
       "e6393ba7a0a"
       "bcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ciphertext);
    auto cipher = Aes256Gcm::create(hex(c.key));
    ASSERT_TRUE(cipher);
    std::vector<std::uint8_t> expected = hex(c.nonce);
    for (auto part : {hex(c.ciphertext), hex(c.tag)})
      expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(cipher->seal(hex(c.nonce), hex(c.plaintext)), expected);
    const auto opened = cipher->open(expected);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::vector<std::uint8_t>(opened->span().begin(), opened->span().end()), hex(c.plaintext));
    expected.back() ^= 1;
    EXPECT_EQ(cipher->open(expected).error(), "authenticated cipher failure");
  }
}

class SealedDataKey : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> key_ = fresh(32);
  std::vector<std::uint8_t> data_key_ = fresh(32);

  // A sealed text around any plaintext, as a faulty or foreign writer might have made it.
  std::string seal_plaintext(std::string_view plaintext) const {
    auto sealed = Aes256Gcm::create(key_)->seal(fresh(12), bytes_of(plaintext));
    return base64_encode(*sealed);
  }
};

TEST_F(SealedDataKey, SealsToTheStoredFormAndOpens) {
  const auto first = encrypt_data_key(data_key_, key_);
  const auto second = encrypt_data_key(data_key_, key_);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->size(), 96u);
  EXPECT_EQ(base64_decode(*first)->size(), 72u);
  EXPECT_NE(*first, *second);  // fresh nonce each time
  for (const auto& sealed : {*first, *second}) {
    const auto opened = decrypt_data_key(sealed, key_);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(std::vector<std::uint8_t>(opened->span().begin(), opened->span().end()), data_key_);
  }
  // What is sealed is the key's Base64 text, so a writer following that layout opens here.
  const auto foreign = decrypt_data_key(seal_plaintext(base64_encode(data_key_)), key_);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(std::vector<std::uint8_t>(foreign->span().begin(), foreign->span().end()), data_key_);
}

TEST_F(SealedDataKey, WrongKeyAndChangedTextLookAlike) {
  const std::string sealed = *encrypt_data_key(data_key_, key_);
  const std::string failure = "加密错误: 解密失败: authenticated cipher failure";
  EXPECT_EQ(outcome(decrypt_data_key(sealed, fresh(32))), failure);
  // A key derived from another password, as unlock would derive it.
  const auto salt = fresh(16);
  const std::string under_password =
      *encrypt_data_key(data_key_, derive_key_encryption_key("right", salt)->span());
  EXPECT_EQ(outcome(decrypt_data_key(under_password, derive_key_encryption_key("wrong", salt)->span())),
            failure);
  // Flip one bit in the nonce, the ciphertext and the tag.
  auto raw = *base64_decode(sealed);
  for (std::size_t at : {0u, 11u, 12u, 55u, 56u, 71u}) {
    raw[at] ^= 0x01;
    EXPECT_EQ(outcome(decrypt_data_key(base64_encode(raw), key_)), failure) << at;
    raw[at] ^= 0x01;
  }
}

TEST_F(SealedDataKey, ShortOrMalformedTexts) {
  struct Case {
    std::size_t decoded_bytes;
    std::string_view error;
  };
  const Case cases[] = {
      {0, "加密错误: 加密数据格式错误"},
      {1, "加密错误: 加密数据格式错误"},
      {11, "加密错误: 加密数据格式错误"},
      {12, "加密错误: 解密失败: authenticated cipher failure"},
      {27, "加密错误: 解密失败: authenticated cipher failure"},
      {28, "加密错误: 解密失败: authenticated cipher failure"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(decrypt_data_key(base64_encode(fresh(c.decoded_bytes)), key_)), c.error)
        << c.decoded_bytes;
  }

  const std::string sealed = *encrypt_data_key(data_key_, key_);
  const std::string with_break = sealed.substr(0, 48) + "\n" + sealed.substr(48);
  EXPECT_EQ(outcome(decrypt_data_key(with_break, key_)),
            "加密错误: Base64 解码失败: Invalid symbol 10, offset 48.");
  EXPECT_EQ(outcome(decrypt_data_key(sealed.substr(0, 95), key_)),
            "加密错误: Base64 解码失败: Invalid padding");

  // Cut at every length, the text never opens and every failure is one of the reported kinds.
  for (std::size_t n = 0; n < sealed.size(); ++n) {
    const std::string message = outcome(decrypt_data_key(sealed.substr(0, n), key_));
    const bool expected_kind = message.starts_with("加密错误: Base64 解码失败: ") ||
                               message == "加密错误: 加密数据格式错误" ||
                               message == "加密错误: 解密失败: authenticated cipher failure";
    EXPECT_TRUE(expected_kind) << n << ": " << message;
  }
}

TEST_F(SealedDataKey, OpenedTextThatIsNoDataKey) {
  struct Case {
    std::string plaintext;
    std::string_view error;
  };
  const Case cases[] = {
      {"\xff"
       "AAA",
       "加密错误: UTF-8 解码失败: invalid utf-8 sequence of 1 bytes from index 0"},
      {"AB\xe4\xb8", "加密错误: UTF-8 解码失败: incomplete utf-8 byte sequence from index 2"},
      {"A\xe4\xb8"
       "A",
       "加密错误: UTF-8 解码失败: invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xf0\x9f\x98"
       "A",
       "加密错误: UTF-8 解码失败: invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xed\xa0\x80",
       "加密错误: UTF-8 解码失败: invalid utf-8 sequence of 1 bytes from index 0"},              // surrogate
      {"\xc0\xaf", "加密错误: UTF-8 解码失败: invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
      {"密钥", "加密错误: 数据密钥解码失败: Invalid symbol 229, offset 0."},
      {"AAAA AAAA", "加密错误: 数据密钥解码失败: Invalid symbol 32, offset 4."},
      {"", "加密错误: 数据密钥长度错误"},
      {base64_encode(std::vector<std::uint8_t>(31, 7)), "加密错误: 数据密钥长度错误"},
      {base64_encode(std::vector<std::uint8_t>(33, 7)), "加密错误: 数据密钥长度错误"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(decrypt_data_key(seal_plaintext(c.plaintext), key_)), c.error);

  // Sealing accepts a key of any length; opening is where the length is enforced.
  const auto short_key = encrypt_data_key(fresh(16), key_);
  ASSERT_TRUE(short_key);
  EXPECT_EQ(outcome(decrypt_data_key(*short_key, key_)), "加密错误: 数据密钥长度错误");
}

TEST_F(SealedDataKey, KeyOfWrongLengthIsRefusedBeforeAnyCipherWork) {
  const std::string sealed = *encrypt_data_key(data_key_, key_);
  for (std::size_t n : {0u, 16u, 31u, 33u}) {
    const std::vector<std::uint8_t> key(n, 1);
    EXPECT_EQ(outcome(encrypt_data_key(data_key_, key)), "加密错误: 创建加密器失败: invalid key length") << n;
    EXPECT_EQ(outcome(decrypt_data_key(sealed, key)), "加密错误: 创建解密器失败: invalid key length") << n;
  }
  // The text is read before the key is looked at.
  EXPECT_EQ(outcome(decrypt_data_key("AAAA", std::vector<std::uint8_t>(3))), "加密错误: 加密数据格式错误");
}

}  // namespace
}  // namespace moravik
