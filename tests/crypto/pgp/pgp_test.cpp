// OpenPGP signature verification and packet parsing.
// Verification runs against messages made by GnuPG at test time (keys,
// certifications by a test root, one-pass signed messages) and re-framed or
// made hostile by tests/crypto/tools/pgp_fixtures.py.
#include "crypto/pgp/pgp.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/stream.h"
#include "platform/os/settings.h"
#include "rsa/arithmetic_paths.h"
#include "testsupport/testsupport.h"

namespace {

// Runs the signature verifier over generated messages and feeds the single packet parsers with
// hand-built octets. Fixtures runs the script and loads the keys once for the PGPVerify suite;
// Keys turns names into key lists, and Verify wraps a message in a memory stream and collects all
// outputs. The PGPPackets tests need no fixtures and pass headers filled in by hand where a body
// parser expects one. The last tests check that huge declared lengths cost no memory and that the
// built-in root key agrees with its stored ID.
const char kUserId[] = "Mivra Repository Signer <sig@mivra>";
// Has the same 35 octets in length and differs in one letter, so a comparison of lengths alone
// would accept it.
const char kOtherUserId[] = "Mivra Repository Signer <sig@mivrX>";

// A key of keys.txt with the octets its PGPPublicKey borrows.
struct TestKey {
  // The key holds pointers to this ID, to created and to the octets in numbers, so none of them
  // may be moved or changed while key is in use. The map that holds the TestKey objects keeps
  // their addresses stable.
  PGP_KEY_ID id;
  int64_t created = 0;
  // Big-endian, in the order the key constructor takes them: two for RSA, four for DSA.
  std::vector<std::vector<uint8_t>> numbers;
  std::unique_ptr<PGPPublicKey> key;
};

// Counts the significant bits of a big-endian number. Leading zero octets are skipped, so 01 ff
// gives 1 * 8 + 1 = 9 and 00 81 gives 8. An empty or all-zero number gives 0, and that early
// return also guarantees a set bit for the second loop to stop at.
uint16_t Bits(const std::vector<uint8_t>& v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  if (i == v.size()) return 0;
  int top = 8;
  while (!(v[i] & (1 << (top - 1)))) --top;
  return uint16_t((v.size() - i - 1) * 8 + top);
}

std::vector<uint8_t> HexNumber(std::string hex) {
  // An odd digit count gets a leading zero so that the digits pair up: "10001" becomes 01 00 01.
  if (hex.size() % 2) hex = "0" + hex;
  return testsupport::FromHex(hex);
}

// GnuPG takes seconds to make the keys and messages, so they are made once
// per build tree into a shared folder (under a lock, rebuilt when the script
// changes) and only read by every test process.
struct SharedDir {
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

class Fixtures {
 public:
  Fixtures() {
    dir.path = testsupport::BinaryDir() + "/test-fixtures/pgp";
    testsupport::NameFixturesOnFailure(dir.path);
    // The script's standard output is sent to standard error. A failure leaves keys empty and ok
    // false, which SetUp reports for each test.
    ok = testsupport::Run(testsupport::PythonTool("crypto/tools/pgp_fixtures.py") + " --shared " +
                          testsupport::ShellQuote(dir.path) + " >&2") == 0;
    if (!ok) return;
    std::istringstream keysIn(testsupport::ReadFileOrEmpty(dir.file("keys.txt")));
    std::string line;
    while (std::getline(keysIn, line)) {
      std::istringstream ls(line);
      std::string name, type, id, hex;
      // The comma expression reads the name before it is used as the map key; the entry is then
      // filled in place, so the pointers taken below stay good.
      TestKey& k = keys[(ls >> name, name)];
      ls >> type >> id >> k.created;
      std::vector<uint8_t> idBytes = testsupport::FromHex(id);
      // Copies everything that was decoded, so the ID in the file must not exceed the 8 octets of
      // the array.
      std::copy(idBytes.begin(), idBytes.end(), k.id.id);
      while (ls >> hex) k.numbers.push_back(HexNumber(hex));
      // Returns a copy, which is enough for counting bits. The data pointers below are taken from
      // k.numbers itself, because a pointer into the copy would dangle.
      auto n = [&](size_t i) { return k.numbers[i]; };
      if (type == "rsa") {
        k.key.reset(new PGPPublicKey(PGPPublicKey::kRSA, &k.id, &k.created, Bits(n(0)), k.numbers[0].data(),
                                     Bits(n(1)), k.numbers[1].data(), 0, nullptr, 0, nullptr));
      } else {
        // Any type other than "rsa" lands here and must have four numbers on its line.
        k.key.reset(new PGPPublicKey(PGPPublicKey::kDSA, &k.id, &k.created, Bits(n(0)), k.numbers[0].data(),
                                     Bits(n(1)), k.numbers[1].data(), Bits(n(2)), k.numbers[2].data(),
                                     Bits(n(3)), k.numbers[3].data()));
      }
    }
  }
  std::string Message(const std::string& name) {
    // A missing file yields an empty string, which Verify then presents as an empty stream.
    return testsupport::ReadFileOrEmpty(dir.file(name + ".pgp"));
  }

  SharedDir dir;
  bool ok = false;
  std::map<std::string, TestKey> keys;
};

Fixtures* g_fixtures = nullptr;

class PGPVerify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!g_fixtures) g_fixtures = new Fixtures();
  }
  static void TearDownTestSuite() {
    delete g_fixtures;
    g_fixtures = nullptr;
  }
  // A fatal failure here keeps the test body from running, so the bodies can use the keys without
  // checking.
  void SetUp() override { ASSERT_TRUE(g_fixtures->ok) << "fixture script failed"; }

  // Key list from "a,b" names; empty for "-".
  struct KeyList {
    std::vector<PGPPublicKey*> keys;
    PGPPublicKeyArray_t array{0, nullptr};
    // An empty list becomes a null pointer rather than an array of length 0, which is how the
    // cases express an argument that is not given.
    const PGPPublicKeyArray_t* get() { return keys.empty() ? nullptr : &array; }
  };
  static void Keys(const std::string& names, KeyList& out) {
    std::istringstream in(names);
    std::string n;
    // An unknown name throws from at() instead of being passed over.
    while (std::getline(in, n, ','))
      if (n != "-") out.keys.push_back(g_fixtures->keys.at(n).key.get());
    // Points into the vector's storage, so it is set after the last push_back and the list must
    // not grow afterwards.
    out.array = {out.keys.size(), out.keys.data()};
  }

  struct Outcome {
    int result;
    // The value 77 marks an output that the verifier did not write; a test that expects 0
    // therefore proves the write.
    size_t offset = 77, length = 77, index = 77;
    int64_t keyTime = 77;
  };
  static Outcome Verify(const std::string& message, const PGPPublicKeyArray_t* roots,
                        const PGPPublicKeyArray_t* signing, const PGPKeyIDArray_t* revoked,
                        const PGPRequiredUserId_t* userId, const int64_t* oldest, bool parseOnly = false) {
    MemoryInputStream mem;
    BinaryInputStream bin;
    Outcome o{0};
    // For an empty message the memory stream is left without Init and simply has nothing to
    // deliver.
    if (message.empty()) {
      bin.SetInputStream(&mem);
    } else {
      EXPECT_EQ(mem.Init(message.data(), message.size(), false), 0);
      bin.SetInputStream(&mem);
    }
    o.result = PGPVerifySignature(&bin, parseOnly, roots, signing, revoked, userId, oldest, &o.offset,
                                  &o.length, &o.index, &o.keyTime);
    return o;
  }
};

TEST_F(PGPVerify, MessagesMadeByGnuPG) {
  std::istringstream in(testsupport::ReadFileOrEmpty(g_fixtures->dir.file("cases.txt")));
  std::string line;
  while (std::getline(in, line)) {
    SCOPED_TRACE(line);
    std::istringstream ls(line);
    std::string name, content, roots, signing, revoked, userid, oldest, index, keytime;
    // The -1 remains if the line holds no result to read, so an incomplete line does not pass as
    // an expected success.
    int expect = -1, parseOnly = 0;
    ls >> name >> expect >> content >> roots >> signing >> revoked >> userid >> oldest >> parseOnly >>
        index >> keytime;
    KeyList rootList, signList;
    Keys(roots, rootList);
    Keys(signing, signList);
    std::vector<PGP_KEY_ID*> revokedIds;
    // A case names at most one revoked key; "-" leads to a null array in the call below.
    if (revoked != "-") revokedIds.push_back(&g_fixtures->keys.at(revoked).id);
    PGPKeyIDArray_t revokedArray{revokedIds.size(), revokedIds.data()};
    PGPRequiredUserId_t uid{35, userid == "other" ? kOtherUserId : kUserId};
    int64_t oldestTime = oldest == "-" ? 0 : std::stoll(oldest);

    std::string message = g_fixtures->Message(name);
    // The same case is verified again on each arithmetic path, and each run must give the same
    // results.
    cryptotest::OnEachArithmeticPath([&] {
      Outcome o = Verify(message, rootList.get(), signList.get(), revoked == "-" ? nullptr : &revokedArray,
                         userid == "-" ? nullptr : &uid, oldest == "-" ? nullptr : &oldestTime,
                         parseOnly != 0);
      EXPECT_EQ(o.result, expect);
      if (content != "-") {
        std::string want = testsupport::ReadFileOrEmpty(g_fixtures->dir.file(content));
        // Must hold before substr, which throws if the offset lies past the end of the message.
        ASSERT_LE(o.offset + o.length, message.size());
        EXPECT_EQ(message.substr(o.offset, o.length), want);
      } else if (o.result != 0 && o.result != 9) {
        EXPECT_EQ(o.offset, 0u);
        EXPECT_EQ(o.length, 0u);
      }
      // An "x" means that the case does not fix this value. The cast to a signed type lets -1 in
      // the file match a size_t with all bits set.
      if (index != "x") {
        EXPECT_EQ(int64_t(o.index), std::stoll(index));
      }
      if (keytime != "x") {
        EXPECT_EQ(o.keyTime, std::stoll(keytime));
      }
    });
  }
}

TEST_F(PGPVerify, ArgumentsAndEmptyInput) {
  std::string good = g_fixtures->Message("ok_rsa_sha256");
  // No root keys and not parse-only: the call is refused, yet offset and length must still be
  // cleared from 77 to 0.
  Outcome o = Verify(good, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(o.result, kPGPNullArgument);
  EXPECT_EQ(o.offset, 0u);
  EXPECT_EQ(o.length, 0u);

  KeyList roots;
  Keys("root", roots);
  // An empty stream: nothing available, so no literal data either.
  EXPECT_EQ(Verify("", roots.get(), nullptr, nullptr, nullptr, nullptr).result, kPGPMalformed);

  // The content offset counts from where the stream stood.
  std::string prefixed = "JUNK" + good;
  MemoryInputStream mem;
  ASSERT_EQ(mem.Init(prefixed.data(), prefixed.size(), false), 0);
  // Starts the verifier just after "JUNK". The offset it returns is applied to good below, not to
  // prefixed, which would be four octets off.
  ASSERT_EQ(mem.Seek(4, 0), 0);
  BinaryInputStream bin;
  bin.SetInputStream(&mem);
  PGPRequiredUserId_t uid{35, kUserId};
  size_t off = 0, len = 0;
  // The signing keys, revocations, oldest time, index and key time may all be null in a successful
  // call.
  EXPECT_EQ(PGPVerifySignature(&bin, false, roots.get(), nullptr, nullptr, &uid, nullptr, &off, &len, nullptr,
                               nullptr),
            0);
  EXPECT_EQ(good.substr(off, len), "hello, repository\n");
}

// Every prefix of a good message and every single-octet change of its
// framing gives a result code, never a crash, and only the whole message
// verifies.
TEST_F(PGPVerify, TruncatedAndCorruptedMessages) {
  KeyList roots;
  Keys("root", roots);
  PGPRequiredUserId_t uid{35, kUserId};
  for (const char* name : {"ok_rsa_sha256", "ok_dsa1k_sha1", "frame_new"}) {
    std::string good = g_fixtures->Message(name);
    ASSERT_FALSE(good.empty());
    // The untouched message must verify first; otherwise the failures below would prove nothing.
    ASSERT_EQ(Verify(good, roots.get(), nullptr, nullptr, &uid, nullptr).result, 0) << name;
    // Each round verifies a whole message, so messages over 3000 octets are sampled at every
    // seventh position.
    size_t step = good.size() > 3000 ? 7 : 1;
    for (size_t n = 0; n < good.size(); n += step) {
      Outcome o = Verify(good.substr(0, n), roots.get(), nullptr, nullptr, &uid, nullptr);
      EXPECT_NE(o.result, 0) << name << " cut at " << n;
      // Whatever the result, the reported range must stay inside the octets that were given.
      EXPECT_LE(o.offset + o.length, n);
    }
    for (size_t i = 0; i < good.size(); i += step) {
      std::string bad = good;
      // An xor with a non-zero constant changes the octet whatever its value, here in four of its
      // bits.
      bad[i] = char(bad[i] ^ 0x5a);
      Outcome o = Verify(bad, roots.get(), nullptr, nullptr, &uid, nullptr);
      EXPECT_LE(o.offset + o.length, bad.size());
    }
  }
}

TEST(PGPPackets, HeaderLengthForms) {
  struct Case {
    std::string bytes;
    int result;
    uint8_t tag;
    // Each row follows the length octets. After cb, the pair df 00 gives (0xdf - 0xc0) * 256 + 0 +
    // 192 = 8128, and ff announces four big-endian octets. In ac, ad and ae the low two bits
    // select one, two or four length octets. headerLength counts the tag octet too, hence 2, 3, 5
    // or 6.
    uint32_t bodyLength, headerLength;
  } cases[] = {
      {"\xcb\x05", 0, 11, 5, 2},
      {std::string("\xcb\xc0\x00", 3), 0, 11, 192, 3},
      {std::string("\xcb\xdf\x00", 3), 0, 11, 8128, 3},
      {"\xcb\xdf\xff", 0, 11, 8383, 3},
      {std::string("\xcb\xff\x00\x01\x00\x00", 6), 0, 11, 65536, 6},
      {"\xcb\xe0", kPGPUnsupportedLength, 11, 0, 0},
      {"\xcb\xfe", kPGPUnsupportedLength, 11, 0, 0},
      {"\xac\x07", 0, 11, 7, 2},
      {std::string("\xad\x01\x00", 3), 0, 11, 256, 3},
      {std::string("\xae\x00\x01\x00\x00", 5), 0, 11, 65536, 5},
      {"\xaf", kPGPUnsupportedLength, 11, 0, 0},
      {"\x2b\x05", kPGPBadHeader, 0, 0, 0},
      {"", kPGPUnusable, 0, 0, 0},
      {"\xcb", kPGPMalformed, 0, 0, 0},
      {"\xcb\xc5", kPGPMalformed, 0, 0, 0},
      {"\xae\x00\x01", kPGPMalformed, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testsupport::Hex(c.bytes));
    MemoryInputStream mem;
    BinaryInputStream bin;
    bin.SetInputStream(&mem);
    if (!c.bytes.empty()) {
      ASSERT_EQ(mem.Init(c.bytes.data(), c.bytes.size(), false), 0);
    }
    PGPPacket p;
    // An input with no octets gives kPGPUnusable, while one that stops inside the header gives
    // kPGPMalformed, so a clean end can be told from a cut.
    EXPECT_EQ(p.ParseHeader(&bin), c.result);
    if (c.result == 0) {
      EXPECT_EQ(p.tag, c.tag);
      EXPECT_EQ(p.bodyLength, c.bodyLength);
      EXPECT_EQ(p.headerLength, c.headerLength);
    }
  }
}

TEST(PGPPackets, IssuerSearchOverSubpacketForms) {
  const std::string id = "\x11\x22\x33\x44\x55\x66\x77\x88";
  const std::string notation = std::string("\xc0\x08\x14", 3) + std::string(199, 'n');  // 2-octet length 200
  struct Case {
    // A subpacket's length counts its type octet: 09 covers the type 10 and the eight octets of
    // the ID. The leading 05 subpacket and the notation make the search step over others first.
    std::string area;
    int result;
  } cases[] = {
      {"\x09\x10" + id, 0},
      {std::string("\x05\x02\x00\x00\x00\x01", 6) + "\x09\x10" + id, 0},
      {notation + "\x09\x10" + id, 0},
      {std::string("\xff\x00\x00\x00\x09\x10", 6) + id, 0},
      {"\x09\x90" + id, kPGPNoIssuer},  // critical bit set: not an issuer
      {std::string("\x05\x02\x00\x00\x00\x01", 6), kPGPNoIssuer},
      {"\x01", kPGPMalformed},
      {"\xc5", kPGPMalformed},
      {std::string("\xff\x00\x00\x00", 4), kPGPMalformed},
      {std::string("\x00\x10", 2), kPGPMalformed},
      {"\x0a\x10" + id, kPGPMalformed},               // runs past the area
      {"\x06\x10" + id.substr(0, 5), kPGPMalformed},  // fewer than 8 octets
      {std::string("\xff\xff\xff\xff\xff\x10", 6) + id, kPGPMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testsupport::Hex(c.area.substr(0, 16)));
    // The block holds the two-octet length and the area with nothing to spare, so a read past the
    // area leaves the allocation, where a sanitizer can notice it.
    auto* set = static_cast<PGP_SUBPACKET_SET*>(std::malloc(c.area.size() + 2));
    set->length = uint16_t(c.area.size());
    std::memcpy(set->octets, c.area.data(), c.area.size());
    PGPSignaturePacket sig;
    EXPECT_EQ(sig.TryDetectKeyID(set), c.result);
    if (c.result == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(sig.GetIssuer().id), 8), id);
    }
    std::free(set);
  }
  PGPSignaturePacket sig;
  EXPECT_EQ(sig.TryDetectKeyID(nullptr), kPGPNoIssuer);
}

TEST(PGPPackets, NumbersAndUserIds) {
  struct Case {
    std::string bytes;
    int result;
    // The leading two octets count bits, not octets: 9 bits take (9 + 7) / 8 = 2 octets, while 17
    // bits need 3 and fail with two given.
    uint16_t bits;
  } cases[] = {
      {std::string("\x00\x00", 2), 0, 0},
      {std::string("\x00\x09\x01\xff", 4), 0, 9},
      {std::string("\x00\x11\x01\xff", 4), kPGPMalformed, 0},
      {std::string("\x00", 1), kPGPMalformed, 0},
  };
  for (const Case& c : cases) {
    MemoryInputStream mem;
    ASSERT_EQ(mem.Init(c.bytes.data(), c.bytes.size(), false), 0);
    BinaryInputStream bin;
    bin.SetInputStream(&mem);
    PGPMultiPrecisionInteger n;
    EXPECT_EQ(n.Parse(&bin), c.result) << testsupport::Hex(c.bytes);
    if (c.result == 0) {
      EXPECT_EQ(n.SizeInBits(), c.bits);
      // A number of zero bits parses without error but does not count as valid.
      EXPECT_EQ(n.IsValid(), c.bits != 0);
    }
  }
  PGPUserIDPacket uid;
  PGPRequiredUserId_t required{35, kUserId};
  // A packet that has parsed nothing matches no user ID.
  EXPECT_FALSE(uid.IsEqualUserId(&required));
  std::string text = kUserId;
  MemoryInputStream mem;
  ASSERT_EQ(mem.Init(text.data(), text.size(), false), 0);
  BinaryInputStream bin;
  bin.SetInputStream(&mem);
  PGPPacket header;
  // The stream holds only the body, so the tag and length that ParseHeader would have found are
  // set by hand.
  header.tag = 13;
  header.bodyLength = 35;
  ASSERT_EQ(uid.Parse(&bin, &header), 0);
  EXPECT_TRUE(uid.IsEqualUserId(&required));
  // The first 34 octets agree, so only the length tells the two apart.
  PGPRequiredUserId_t shorter{34, kUserId};
  EXPECT_FALSE(uid.IsEqualUserId(&shorter));
  PGPRequiredUserId_t empty{0, ""};
  EXPECT_FALSE(uid.IsEqualUserId(&empty));
  header.bodyLength = 0;
  EXPECT_EQ(uid.Parse(&bin, &header), kPGPMalformed);
  header.bodyLength = 36;
  header.tag = 13;
  // The successful parse consumed the text, so the stream is rewound; 36 octets are then declared
  // over the 35 present.
  ASSERT_EQ(mem.Seek(0, 0), 0);
  EXPECT_EQ(uid.Parse(&bin, &header), kPGPMalformed);  // one octet short
}

// A trusted key for the verifier's argument checks; it signs nothing here.
struct DummyKey {
  PGP_KEY_ID id = {{1, 2, 3, 4, 5, 6, 7, 8}};
  // One octet with its top bit set is a number of 8 bits, matching the sizes given below, and it
  // serves as both numbers of the key.
  uint8_t octets[1] = {0x81};
  // Uses the addresses of id and octets, so those are declared first, and list and keys in turn
  // point at later members. A copied object would still point into the old one, so it must be used
  // in place.
  PGPPublicKey key{PGPPublicKey::kRSA, &id, nullptr, 8, octets, 8, octets, 0, nullptr, 0, nullptr};
  PGPPublicKey* list[1] = {&key};
  PGPPublicKeyArray_t keys{1, list};
};

int VerifyBytes(const std::string& message) {
  DummyKey signer;
  MemoryInputStream mem;
  BinaryInputStream bin;
  bin.SetInputStream(&mem);
  if (!message.empty()) {
    EXPECT_EQ(mem.Init(message.data(), message.size(), false), 0);
  }
  size_t offset = 0, length = 0;
  // The same key list serves as roots and as signing keys, which gets the call past its argument
  // checks and on to the packets.
  return PGPVerifySignature(&bin, false, &signer.keys, &signer.keys, nullptr, nullptr, nullptr, &offset,
                            &length, nullptr, nullptr);
}

// 17 octets: an extension packet and, inside it, a user ID packet that
// declare almost 4 GiB each, followed by four octets of the user ID.
const std::string kHugeUserId = std::string("\xcf\xff\xff\xff\xff\xff\x01\xcd\xff\xff\xff\xff\xf8", 13) +
                                "abcd";

// A user ID packet declaring almost 4 GiB over four octets of input.
int ParseHugeUserId() {
  const std::string four = "abcd";
  MemoryInputStream mem;
  BinaryInputStream bin;
  bin.SetInputStream(&mem);
  // 102, like 100 and 101 in LimitAddressSpaceGrowth, marks a failed set-up when it becomes the
  // child's exit code, apart from the expected kPGPMalformed.
  if (mem.Init(four.data(), four.size(), false) != 0) return 102;
  PGPPacket header;
  header.tag = 13;
  header.bodyLength = 0xFFFFFFF8u;
  PGPUserIDPacket uid;
  return uid.Parse(&bin, &header);
}

// Declared lengths beyond the input end at the short read, whichever reader
// meets them.
TEST(PGPPackets, DeclaredLengthsBeyondTheInput) {
  ASSERT_EQ(kHugeUserId.size(), 17u);
  EXPECT_EQ(VerifyBytes(kHugeUserId), kPGPMalformed);
  EXPECT_EQ(ParseHugeUserId(), kPGPMalformed);

  // A subpacket area of 65535 octets and a number of 65535 bits, two octets given.
  const std::string area = std::string("\xff\xff", 2) + "ab";
  MemoryInputStream mem;
  BinaryInputStream bin;
  bin.SetInputStream(&mem);
  ASSERT_EQ(mem.Init(area.data(), area.size(), false), 0);
  PGPSignaturePacket sig;
  PGP_SUBPACKET_SET* set = nullptr;
  EXPECT_EQ(sig.ParseSubpaketset(&bin, &set, 0), kPGPMalformed);
  // set starts as null, so this is correct whether or not the failed parse left a block behind.
  std::free(set);
  // Init again puts the reader back at the first octet; bin keeps its link to mem. The same ff ff
  // now reads as a bit count, which calls for 8192 octets.
  ASSERT_EQ(mem.Init(area.data(), area.size(), false), 0);
  PGPMultiPrecisionInteger number;
  EXPECT_EQ(number.Parse(&bin), kPGPMalformed);
  EXPECT_FALSE(number.IsValid());

  // A long user ID that the input holds is read whole, over several growth
  // steps; one octet more declared than given fails.
  const std::string text = testsupport::RandomBytes(10000, 7);
  PGPRequiredUserId_t required{uint32_t(text.size()), text.data()};
  for (uint32_t declared : {10000u, 10001u}) {
    ASSERT_EQ(mem.Init(text.data(), text.size(), false), 0);
    PGPPacket header;
    header.tag = 13;
    header.bodyLength = declared;
    PGPUserIDPacket uid;
    EXPECT_EQ(uid.Parse(&bin, &header), declared == 10000u ? kPGPOk : kPGPMalformed);
    // After the failed parse the packet must not match, although all 10000 octets of the text were
    // there to be read.
    EXPECT_EQ(uid.IsEqualUserId(&required), declared == 10000u);
  }
}

// Lets the address space grow by at most `bytes` from its present size.
void LimitAddressSpaceGrowth(uint64_t bytes) {
  // The first number in statm is the total program size in pages, hence the multiplication by the
  // page size below.
  unsigned long long pages = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  // _Exit ends the process at once, without exit handlers or static destructors.
  if (!f || std::fscanf(f, "%llu", &pages) != 1) std::_Exit(100);
  std::fclose(f);
  const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + bytes;
  // Lowers the soft and the hard limit for the whole process, so this may run only in a child that
  // is about to exit.
  struct rlimit rl = {limit, limit};
  if (setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(101);
}

// The huge user ID fails at the short read without allocating what it
// declares: in a child whose address space may grow by 64 MiB only, a 4 GiB
// block cannot be had (the reader would report no memory, and the
// sanitizers' allocator ends the child instead of returning null).
TEST(PGPPacketsDeathTest, AHugeDeclaredUserIdIsNotAllocated) {
  EXPECT_EXIT(
      {
        LimitAddressSpaceGrowth(64u << 20);
        const int r = ParseHugeUserId();
        std::_Exit(r != kPGPMalformed ? r : VerifyBytes(kHugeUserId));
      },
      ::testing::ExitedWithCode(kPGPMalformed), "");
}

// The built-in repository root key: its key ID is the version 4 fingerprint
// of its creation time and numbers, and the user ID has the expected length.
TEST(PGPBuiltinRootKey, KeyIdMatchesTheKey) {
  std::vector<uint8_t> n = HexNumber(qir::settings::RepositoryRootKeyModulus());
  std::vector<uint8_t> e = HexNumber(qir::settings::RepositoryRootKeyExponent());
  uint32_t created = uint32_t(qir::settings::RepositoryRootKeyCreated());
  ASSERT_EQ(Bits(n), 2048);
  ASSERT_EQ(e.size(), 3u);
  std::string body;
  // Builds the body of a public key packet: version 4, four octets of creation time with the
  // highest first, algorithm 1 for RSA, then the modulus and the exponent.
  body += char(4);
  for (int s = 24; s >= 0; s -= 8) body += char(created >> s);
  body += char(1);
  for (auto* v : {&n, &e}) {
    // Each number is preceded by its bit count in two octets, 08 00 for the 2048-bit modulus.
    uint16_t bits = Bits(*v);
    body += char(bits >> 8);
    body += char(bits);
    // Skips leading zero octets so that the octets agree with the bit count: a modulus stored in
    // 257 octets with 2048 bits would start at the second, leaving 256.
    body.append(v->begin() + (v->size() - (bits + 7) / 8), v->end());
  }
  MemoryInputStream mem;
  ASSERT_EQ(mem.Init(body.data(), body.size(), false), 0);
  BinaryInputStream bin;
  bin.SetInputStream(&mem);
  PGPPacket header;
  // The stream has no header octets, so the parser gets them from here: tag 6 is a public key, and
  // 3 is the size of a header with a two-octet length.
  header.tag = 6;
  header.bodyLength = uint32_t(body.size());
  header.headerLength = 3;
  PGPPublicKeyPacket packet;
  ASSERT_EQ(packet.Parse(&bin, &header), 0);
  ASSERT_NE(packet.GetPublicKey(), nullptr);
  // The packet derives this ID from the body, so a changed digit in the modulus, exponent or
  // creation time shows up as a mismatch with the stored ID.
  EXPECT_EQ(testsupport::Hex(packet.KeyID()->id, 8), qir::settings::RepositoryRootKeyId());
  EXPECT_EQ(packet.GetCreatedTimestamp(), int64_t(created));
  // The same length of 35 is written out wherever these tests require the signer's user ID.
  EXPECT_EQ(qir::settings::RepositorySignerUserId().size(), 35u);
}

}  // namespace
