// The keys derived from the data key, the sealed blob of a stored row and the blind
// indexes: published vectors for HKDF and HMAC, and every way a blob can be changed.
#include "crypto/record_seal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/record_bytes.h"

namespace moravik {
namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string to_hex(std::span<const std::uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : data) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

TEST(RecordSeal, HkdfMatchesRfc5869) {
  struct Case {
    std::vector<std::uint8_t> key, salt, info;
    std::size_t length;
    const char* expected;
  };
  const Case cases[] = {
      // Test case 1: basic.
      {std::vector<std::uint8_t>(22, 0x0b), from_hex("000102030405060708090a0b0c"),
       from_hex("f0f1f2f3f4f5f6f7f8f9"), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      // Test case 3: no salt, no info.
      {std::vector<std::uint8_t>(22, 0x0b),
       {},
       {},
       42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    auto okm = hkdf_sha256(c.key, c.salt, c.info, c.length);
    ASSERT_TRUE(okm) << okm.error().message();
    EXPECT_EQ(to_hex(okm->span()), c.expected);
  }
}

TEST(RecordSeal, HmacMatchesRfc4231) {
  struct Case {
    std::vector<std::uint8_t> key, data;
    const char* expected;
  };
  const Case cases[] = {
      {std::vector<std::uint8_t>(20, 0x0b), bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytes("Jefe"), bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than a block is hashed first.
      {std::vector<std::uint8_t>(131, 0xaa), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case& c : cases) {
    auto mac = hmac_sha256(c.key, c.data);
    ASSERT_TRUE(mac) << mac.error().message();
    EXPECT_EQ(to_hex(*mac), c.expected);
  }
}

RecordSealer sealer_of(std::uint8_t fill) {
  const std::vector<std::uint8_t> data_key(32, fill);
  return std::move(*RecordSealer::create(data_key));
}

TEST(RecordSeal, ABlobOpensOnlyAsTheRowItWasSealedFor) {
  const RecordSealer sealer = sealer_of(1);
  const std::vector<std::uint8_t> record = bytes("贵州茅台 a record");
  auto blob = sealer.seal("stocks", "id-1", 1, record);
  ASSERT_TRUE(blob);
  ASSERT_EQ(blob->size(), record.size() + RecordSealer::kOverhead);
  EXPECT_EQ(blob->front(), RecordSealer::kKeyId);
  auto opened = sealer.open("stocks", "id-1", 1, *blob);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->view(), "贵州茅台 a record");

  // A fresh nonce every time: the same record never seals to the same blob.
  EXPECT_NE(*sealer.seal("stocks", "id-1", 1, record), *blob);

  // Another row, table, format or key.
  EXPECT_FALSE(sealer.open("stocks", "id-2", 1, *blob));
  EXPECT_FALSE(sealer.open("alerts", "id-1", 1, *blob));
  EXPECT_FALSE(sealer.open("stocks", "id-1", 2, *blob));
  EXPECT_FALSE(sealer_of(2).open("stocks", "id-1", 1, *blob));
  // The parts of the associated data cannot be shifted into one another.
  auto shifted = sealer.seal("stocksid", "-1", 1, record);
  EXPECT_FALSE(sealer.open("stocks", "id-1", 1, *shifted));

  // Any one byte changed, the key id included, and any cut.
  for (std::size_t i = 0; i < blob->size(); ++i) {
    std::vector<std::uint8_t> changed = *blob;
    changed[i] ^= 0x01;
    EXPECT_FALSE(sealer.open("stocks", "id-1", 1, changed)) << "byte " << i;
  }
  for (std::size_t length = 0; length < blob->size(); ++length) {
    EXPECT_FALSE(sealer.open("stocks", "id-1", 1, std::span(*blob).first(length))) << "length " << length;
  }
}

TEST(RecordSeal, BlindIndexesAreKeyedAndLabelled) {
  const RecordSealer sealer = sealer_of(1);
  const Digest code = *sealer.index("code", {"sh600519"});
  EXPECT_EQ(*sealer.index("code", {"sh600519"}), code);
  EXPECT_NE(*sealer.index("group", {"sh600519"}), code);
  EXPECT_NE(*sealer_of(2).index("code", {"sh600519"}), code);
  // The parts are length-prefixed: ("ab", "c") and ("a", "bc") differ.
  EXPECT_NE(*sealer.index("code+group", {"ab", "c"}), *sealer.index("code+group", {"a", "bc"}));
}

TEST(RecordBytes, RecordsComeBackWholeAndCutOnesAreRefused) {
  const Stock stock{"id", "sh600519", "贵州茅台", "白酒", 1500.25, -3, std::string("a\0b note", 8),
                    "t1", "t2"};
  std::vector<std::uint8_t> bytes_of_stock;
  append_record_bytes(bytes_of_stock, stock);
  Stock read;
  ASSERT_TRUE(read_record_bytes(bytes_of_stock, read));
  read.id = stock.id;  // the id is the row's, not the record's
  EXPECT_EQ(read, stock);

  for (const Alert& alert : {Alert{"a", "sz000001", "change_below", -5.5, false, true, "t", std::nullopt},
                             Alert{"a", "sz000001", "price_above", 9.0, true, false, "t", "t2"}}) {
    std::vector<std::uint8_t> bytes_of_alert;
    append_record_bytes(bytes_of_alert, alert);
    Alert back;
    ASSERT_TRUE(read_record_bytes(bytes_of_alert, back));
    back.id = alert.id;
    EXPECT_EQ(back, alert);
  }

  for (std::size_t length = 0; length < bytes_of_stock.size(); ++length) {
    Stock cut;
    EXPECT_FALSE(read_record_bytes(std::span(bytes_of_stock).first(length), cut)) << "length " << length;
  }
  bytes_of_stock.push_back(0);
  EXPECT_FALSE(read_record_bytes(bytes_of_stock, read));  // a byte too many
}

}  // namespace
}  // namespace moravik
