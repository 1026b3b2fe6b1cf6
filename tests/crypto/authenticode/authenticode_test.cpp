// PE image signatures: the image digest, the verdict over signed, stamped,
// counter-signed, tampered and hostile images, the details record, the
// certificates out and the signer read without verification. The images are
// written at test time by tests/crypto/tools/pe_fixtures.py and signed by
// osslsigncode with a test PKI, whose verdict is the reference for the
// ordinary rows.
#include "crypto/authenticode/authenticode.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

using testsupport::FixtureDir;
using testsupport::ReadFileOrEmpty;
using testsupport::RunOrFail;
using testsupport::ShellQuote;

// Runs the image signature checks over generated images and compares the answers with independent
// ones: digests from the fixture script, verdicts from osslsigncode, certificate fields from
// openssl. One directory of images and keys is built on first use and shared from then on, while a
// test that verifies makes its own handle holding the two test roots. An image reaches the code
// under test either by path or through an in-memory stream. The deformatter tests set flags and
// trusted thumbprint first, then the stream, and read the result last.
const uint32_t kFlags = QVT_FLAG_TIME_FATAL | QVT_FLAG_BUILTIN_ONLY;

// CopyData refuses a zero length, so an empty string skips the call and gives an array without
// storage.
ByteArray Bytes(const std::string& s) {
  ByteArray out;
  if (!s.empty()) out.CopyData(static_cast<long>(s.size()), reinterpret_cast<const unsigned char*>(s.data()));
  return out;
}

// The empty test has to come first: GetData aborts on an array that has no storage.
std::string Str(const ByteArray& a) {
  if (a.IsEmpty()) return std::string();
  return std::string(reinterpret_cast<const char*>(a.GetData()), static_cast<size_t>(a.Length()));
}

// An image held in memory.
class MemoryStream : public IAuthStream {
 public:
  explicit MemoryStream(std::string data) : m_data(std::move(data)) {}
  // Gives at most what is left: with 10 octets, position 8 and count 5 it returns 2, and at the
  // end it returns 0. Comparing m_pos with the size before subtracting matters because both are
  // unsigned and Seek may have moved past the end; the difference would otherwise wrap to a huge
  // count.
  long Read(void* buffer, size_t count) override {
    const size_t n = m_pos < m_data.size() ? std::min(count, m_data.size() - m_pos) : 0;
    if (n) std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return static_cast<long>(n);
  }
  // Origin 0 counts from the start, 1 from the current position and anything else from the end, so
  // Seek(-8, 2) on 100 octets lands on 92. A target before the start returns -1 and leaves the
  // position alone. A target past the end is accepted, as with a file, and the next Read then
  // gives 0.
  long Seek(int64_t offset, int origin) override {
    const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(m_pos) : int64_t(m_data.size());
    if (base + offset < 0) return -1;
    m_pos = static_cast<size_t>(base + offset);
    return static_cast<long>(m_pos);
  }
  long Length() override { return static_cast<long>(m_data.size()); }
  // No file lies behind this stream; -1 is also what the file stream answers when it has no file.
  long WindowsHandle() override { return -1; }

 private:
  std::string m_data;
  // Next octet to read. It may lie beyond m_data after a Seek, which Read allows for.
  size_t m_pos = 0;
};

// The PKI and the images, made once for the program.
class Images {
 public:
  // The local static is initialised once, on the first call, even if threads race for it. The
  // object is never deleted, so its directory object stays valid for all tests until the program
  // ends.
  static const Images& Get() {
    static const Images* images = new Images();
    return *images;
  }
  std::string Path(const std::string& name) const { return m_dir.file(name); }
  std::string Pki(const std::string& name) const { return m_dir.file("pki/" + name); }
  std::string Data(const std::string& name) const { return ReadFileOrEmpty(Path(name)); }

 private:
  // m_dir is built before the body runs, so the directory's path is there to hand to the script,
  // which fills it with the images and the pki subdirectory.
  Images() : m_dir("images") {
    RunOrFail(testsupport::PythonTool("crypto/tools/pe_fixtures.py") + " images " + ShellQuote(m_dir.path()));
  }
  FixtureDir m_dir;
};

// A handle whose built-in roots are the test code-signing and time-stamping roots.
class TestHandle {
 public:
  // Only these two roots are given to the handle. A chain that ends elsewhere, as with
  // foreign.exe, must therefore be refused unless a thumbprint is trusted.
  TestHandle() {
    const Images& im = Images::Get();
    m_der[0] = Bytes(ReadFileOrEmpty(im.Pki("root.der")));
    m_der[1] = Bytes(ReadFileOrEmpty(im.Pki("tsaroot.der")));
    _DATA_BLOB_ blobs[2];
    // The blobs only point at the octets held in m_der; they own nothing and end with the
    // constructor.
    for (int i = 0; i < 2; ++i) blobs[i] = {m_der[i].GetData(), static_cast<uint64_t>(m_der[i].Length())};
    // EXPECT rather than ASSERT, because the ASSERT macros return from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(m_handle.SetBuiltinRoots(blobs, 2));
  }
  _qir_authenticode_t_* get() { return &m_handle; }

 private:
  // Declared before m_handle and so destroyed after it: the root octets outlive the handle,
  // whether or not it keeps pointers to them. Keep this order.
  ByteArray m_der[2];
  X509StoreManager m_handle;
};

// osslsigncode's verdict with the test roots.
bool ReferenceAccepts(const std::string& path) {
  const Images& im = Images::Get();
  return testsupport::Run("osslsigncode verify -CAfile " + ShellQuote(im.Pki("cafile.pem")) +
                          " -TSA-CAfile " + ShellQuote(im.Pki("tsaroot.pem")) + " -in " + ShellQuote(path) +
                          " >/dev/null 2>&1") == 0;
}

// Both sides hash the same file, one through the fixture script and one through AuthenticodeBase.
// The algorithm is picked by the case and not taken from the signature, so unsigned images can be
// digested as well.
TEST(AuthenticodeDigest, MatchesIndependentComputation) {
  const Images& im = Images::Get();
  // type and name must denote the same algorithm: type goes to the code under test, name to the
  // script.
  struct Case {
    const char* image;
    HashAlgorithm::HashAlgorithmType type;
    const char* name;
  } cases[] = {
      {"u32.exe", HashAlgorithm::SHA256, "sha256"},
      {"u64.exe", HashAlgorithm::SHA1, "sha1"},
      {"odd.exe", HashAlgorithm::SHA256, "sha256"},
      {"s32_sha512.exe", HashAlgorithm::SHA512, "sha512"},
      {"s64.exe", HashAlgorithm::MD5, "md5"},
      {"trailing.exe", HashAlgorithm::SHA384, "sha384"},
      {"checksum.exe", HashAlgorithm::SHA256, "sha256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string expected = RunOrFail(testsupport::PythonTool("crypto/tools/pe_fixtures.py") +
                                           " digest " + ShellQuote(im.Path(c.image)) + " " + c.name);
    MemoryStream stream(im.Data(c.image));
    AuthenticodeBase base;
    // Open comes before GetHash. The stream is declared ahead of base, so it is still alive when
    // base is destroyed.
    ASSERT_TRUE(base.Open(&stream));
    CountedPtr<HashAlgorithm> hash = HashAlgorithm::Create(c.type);
    ByteArray digest;
    ASSERT_TRUE(base.GetHash(hash.get(), digest));
    // The script's output is kept with its closing newline, hence the one added here.
    EXPECT_EQ(testsupport::Hex(Str(digest)) + "\n", expected);
  }
}

// The size asked for, 300001, is 4 * 65536 + 37857 and also odd, so it is no whole number of 64
// KiB pieces.
TEST(AuthenticodeDigest, LargeImageIsReadInPieces) {
  // Several 64 KiB pieces after the first block, the last one partial.
  FixtureDir dir("large");
  const std::string path = dir.file("big.exe");
  RunOrFail(testsupport::PythonTool("crypto/tools/pe_fixtures.py") + " pe64 " + ShellQuote(path) +
            " --size 300001");
  const std::string expected = RunOrFail(testsupport::PythonTool("crypto/tools/pe_fixtures.py") + " digest " +
                                         ShellQuote(path) + " sha1");
  MemoryStream stream(ReadFileOrEmpty(path));
  AuthenticodeBase base;
  ASSERT_TRUE(base.Open(&stream));
  CountedPtr<HashAlgorithm> hash = HashAlgorithm::Create(HashAlgorithm::SHA1);
  ByteArray digest;
  ASSERT_TRUE(base.GetHash(hash.get(), digest));
  EXPECT_EQ(testsupport::Hex(Str(digest)) + "\n", expected);
  // A second digest over the same stream gives the same value.
  ByteArray again;
  // The hash object and the stream are used again as the first pass left them, so GetHash must
  // reset the one and go back to the start of the other by itself.
  ASSERT_TRUE(base.GetHash(hash.get(), again));
  EXPECT_TRUE(ByteArray::Compare(digest, again));
}

// A row is about an image together with its flags, not the image alone: expired.exe is refused
// with kFlags and accepted once QVT_FLAG_TIME_FATAL is dropped. Both entry points must give the
// expected verdict.
struct Row {
  const char* name;
  const char* image;
  uint32_t flags;
  QirVerifyTrustResult expected;
  int reference;  // 1 osslsigncode accepts, 0 it refuses, -1 not asked
};

// Each row is verified by path and again from memory, so the two entry points cannot drift apart.
// Where the row names a reference verdict, osslsigncode is asked about the same file.
TEST(AuthenticodeVerify, Verdicts) {
  const Images& im = Images::Get();
  // Some rows only make sense in pairs. Leaving out QVT_FLAG_TIME_FATAL turns expired.exe,
  // stamp_other.exe and unknown_attr.exe from refused to accepted. QVT_FLAG_SKIP_IMAGE_DIGEST
  // forgives a changed image only in fi_ph_changed.exe; without page hashes, or on a driver, the
  // digest still decides. An expired signer passes if the stamp falls within its validity, and a
  // stamp made after expiry gets a result of its own.
  const Row rows[] = {
      {"md5", "s32_md5.exe", kFlags, QIR_VT_OK, 1},
      {"sha1", "s32_sha1.exe", kFlags, QIR_VT_OK, 1},
      {"sha256", "s32_sha256.exe", kFlags, QIR_VT_OK, 1},
      {"sha384", "s32_sha384.exe", kFlags, QIR_VT_OK, 1},
      {"sha512", "s32_sha512.exe", kFlags, QIR_VT_OK, 1},
      {"pe32+", "s64.exe", kFlags, QIR_VT_OK, 1},
      {"nested signature", "nested.exe", kFlags, QIR_VT_OK, 1},
      {"page hashes", "fi_ph.exe", kFlags, QIR_VT_OK, 1},
      {"rfc3161 stamp", "ts.exe", kFlags, QIR_VT_OK, 1},
      {"pkcs9 counter-signature sha1", "cs_sha1.exe", kFlags, QIR_VT_OK, 1},
      {"pkcs9 counter-signature md5", "cs_md5.exe", kFlags, QIR_VT_OK, 1},
      {"checksum changed alone", "checksum.exe", kFlags, QIR_VT_OK, 1},
      {"one changed octet", "changed.exe", kFlags, QIR_VT_DIGEST_MISMATCH, 0},
      {"trailing octets", "trailing.exe", kFlags, QIR_VT_CERTIFICATE_TABLE_POSITION, -1},
      {"unsigned pe32", "u32.exe", kFlags, QIR_VT_NO_CERTIFICATE_TABLE, 0},
      {"unsigned pe32+", "u64.exe", kFlags, QIR_VT_NO_CERTIFICATE_TABLE, 0},
      {"under 64 octets", "tiny.exe", kFlags, QIR_VT_NO_CERTIFICATE_TABLE, -1},
      {"without MZ", "nomz.exe", kFlags, QIR_VT_NO_CERTIFICATE_TABLE, -1},
      {"24-octet image digest", "digest24.exe", kFlags, QIR_VT_NO_HASH_OBJECT, -1},
      {"foreign root", "foreign.exe", kFlags, QIR_VT_ROOT_INVALID, 0},
      {"expired signer, valid stamp", "expired_ts.exe", kFlags, QIR_VT_OK, 1},
      {"expired signer, no stamp", "expired.exe", kFlags, QIR_VT_SIGNER_INVALID_NOW, 0},
      {"expired signer, stamp after expiry", "expired_late_ts.exe", kFlags,
       QIR_VT_SIGNER_INVALID_AT_TIMESTAMP, 0},
      {"expired signer without 0x1", "expired.exe", QVT_FLAG_BUILTIN_ONLY, QIR_VT_OK, -1},
      {"stamp over another signature", "stamp_other.exe", kFlags, QIR_VT_COUNTER_SIGNATURE_INVALID, -1},
      {"stamps not checked without 0x1", "stamp_other.exe", QVT_FLAG_BUILTIN_ONLY, QIR_VT_OK, -1},
      {"no 0x4 and no store", "s32_sha256.exe", QVT_FLAG_TIME_FATAL, QIR_VT_NO_STORE, -1},
      {"0x100, force integrity, page hashes", "fi_ph_changed.exe", kFlags | QVT_FLAG_SKIP_IMAGE_DIGEST,
       QIR_VT_OK, -1},
      {"page hashes without 0x100", "fi_ph_changed.exe", kFlags, QIR_VT_DIGEST_MISMATCH, 0},
      {"0x100 on a driver", "drv_ph_changed.exe", kFlags | QVT_FLAG_SKIP_IMAGE_DIGEST, QIR_VT_DIGEST_MISMATCH,
       0},
      {"0x100 without page hashes", "changed.exe", kFlags | QVT_FLAG_SKIP_IMAGE_DIGEST,
       QIR_VT_DIGEST_MISMATCH, -1},
      {"pkcs9 counter-signature over another signature", "cs_other.exe", kFlags,
       QIR_VT_COUNTER_SIGNATURE_INVALID, -1},
      {"unknown unauthenticated attribute", "unknown_attr.exe", kFlags, QIR_VT_BAD_UNAUTHENTICATED_ATTRIBUTE,
       -1},
      {"unauthenticated attributes not read without 0x1", "unknown_attr.exe", QVT_FLAG_BUILTIN_ONLY,
       QIR_VT_OK, -1},
      {"empty signature", "empty_sig.exe", kFlags, QIR_VT_MALFORMED_SIGNED_DATA, -1},
      {"entry not signed data", "not_signed_data.exe", kFlags, QIR_VT_NOT_SIGNED_DATA, -1},
      {"entry not filling the table", "entry_short.exe", kFlags, QIR_VT_CERTIFICATE_TABLE_POSITION, -1},
      {"another record before the signature", "two_records.exe", kFlags, QIR_VT_CERTIFICATE_TABLE_POSITION,
       -1},
      // Hostile tables.
      {"wrapping offset and size", "wrap.exe", kFlags, QIR_VT_NO_CERTIFICATE_TABLE, -1},
      {"table over the headers", "overlap.exe", kFlags, QIR_VT_NO_CERTIFICATE_TABLE, -1},
      {"table cut short", "truncated.exe", kFlags, QIR_VT_NO_CERTIFICATE_TABLE, -1},
      {"TSTInfo swapped under the authority's signature", "tst_swapped.exe", kFlags,
       QIR_VT_COUNTER_SIGNATURE_INVALID, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new handle for each row, so nothing a verification leaves in it can influence the next
    // row.
    TestHandle handle;
    EXPECT_EQ(QirVerifyTrust(handle.get(), im.Path(r.image).c_str(), r.flags, nullptr), r.expected);
    MemoryStream stream(im.Data(r.image));
    // The fourth argument is the subject comparison; with null there, the signer's name plays no
    // part in the verdict.
    EXPECT_EQ(QirVerifyTrustEx(handle.get(), &stream, r.flags, nullptr, nullptr), r.expected);
    // The reference is not told r.flags, so a row whose outcome depends on a flag it has no match
    // for carries -1. Otherwise 1 demands acceptance and 0 demands refusal.
    if (r.reference >= 0) EXPECT_EQ(ReferenceAccepts(im.Path(r.image)), r.reference == 1);
  }
}

TEST(AuthenticodeVerify, ArgumentsAndFiles) {
  const Images& im = Images::Get();
  TestHandle handle;
  // A path that cannot be opened has its own result, distinct from QIR_VT_NO_CERTIFICATE_TABLE for
  // a file that opens but is unsigned.
  EXPECT_EQ(QirVerifyTrust(handle.get(), (im.Path("missing.exe")).c_str(), kFlags, nullptr),
            QIR_VT_FILE_ERROR);
  // The image is one that verifies, so only the null handle can be the cause.
  EXPECT_EQ(QirVerifyTrust(nullptr, im.Path("s32_sha256.exe").c_str(), kFlags, nullptr), QIR_VT_BAD_ARGUMENT);
  EXPECT_EQ(QirVerifyTrustEx(handle.get(), static_cast<IAuthStream*>(nullptr), kFlags, nullptr, nullptr),
            QIR_VT_BAD_ARGUMENT);
}

TEST(AuthenticodeVerify, ExpectedSubjects) {
  const Images& im = Images::Get();
  TestHandle handle;
  // The test signer carries the built-in maker attributes; the foreign one does not.
  EXPECT_EQ(QirVerifyTrustTavrin(handle.get(), im.Path("s32_sha256.exe").c_str(), QVT_FLAG_TIME_FATAL),
            QIR_VT_OK);
  // This image passes in the verdict table, stamp and chain included, so the refusal comes from
  // its subject alone.
  EXPECT_EQ(QirVerifyTrustTavrin(handle.get(), im.Path("expired_ts.exe").c_str(), QVT_FLAG_TIME_FATAL),
            QIR_VT_SUBJECT_MISMATCH);
  // The attributes are settings.
  setenv("MIVRA_AUTHENTICODE_SIGNER_ORGANIZATION", "Someone Else", 1);
  // Same handle, image and flags as the accepted call above. The setting must be read at the time
  // of the call, not once at start.
  EXPECT_EQ(QirVerifyTrustTavrin(handle.get(), im.Path("s32_sha256.exe").c_str(), QVT_FLAG_TIME_FATAL),
            QIR_VT_SUBJECT_MISMATCH);
  // The environment belongs to the whole process; left set, it would make later subject checks
  // fail, and this test too when repeated.
  unsetenv("MIVRA_AUTHENTICODE_SIGNER_ORGANIZATION");

  // Lists one attribute, while the signer's subject has three: C, O and CN. The subset comparison
  // accepts that, and the exact one refuses because C and O are not listed. Both contexts point at
  // this object, so it must outlive the calls.
  const X501NameValuePairs<1> exact = {1, {{L"CN", L"Tavrin Code Signing"}}};
  X509SubjectCompareContext subset{X509SubjectCompareContext::kTextualSubset, &exact};
  X509SubjectCompareContext whole{X509SubjectCompareContext::kTextualExact, &exact};
  // Two streams over the same image, so the second call does not depend on where the first left
  // its position.
  MemoryStream a(im.Data("s32_sha256.exe")), b(im.Data("s32_sha256.exe"));
  EXPECT_EQ(QirVerifyTrustEx(handle.get(), &a, kFlags, &subset, nullptr), QIR_VT_OK);
  EXPECT_EQ(QirVerifyTrustEx(handle.get(), &b, kFlags, &whole, nullptr), QIR_VT_SUBJECT_MISMATCH);
}

// Returns the value openssl prints, as lower-case hex without separators: "Fingerprint=AB:CD"
// gives "abcd". The label has to be cut off first because its own letters can be hex digits, such
// as the e and a in "serial". Without an equals sign, find returns npos, adding 1 wraps to 0, and
// the whole output is filtered.
std::string OpensslField(const std::string& pem, const std::string& option) {
  std::string out = RunOrFail("openssl x509 -noout " + option + " -in " + ShellQuote(pem));
  out = out.substr(out.find('=') + 1);
  std::string hex;
  for (char ch : out)
    if (std::isxdigit(static_cast<unsigned char>(ch))) hex += static_cast<char>(std::tolower(ch));
  return hex;
}

TEST(AuthenticodeDetails, SignerRecord) {
  const Images& im = Images::Get();
  TestHandle handle;
  // The bits choose what the record collects; 0x01 asks for the name and 0x02 for the serial
  // number.
  _VerifyDetails_* details = QVTDetailsAlloc(0x01 | 0x02 | 0x04 | 0x08 | 0x10 | 0x20 | 0x40);
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(QirVerifyTrust(handle.get(), im.Path("s32_sha256.exe").c_str(), kFlags, details), QIR_VT_OK);
  // A code of the record's own, separate from the returned verdict: 0 when it was filled, 2 when
  // the image has no signature.
  EXPECT_EQ(details->result, 0);
  // Root, intermediate and signer, top down.
  EXPECT_EQ(std::wstring(details->name.text),
            L"O=Mivra Test, CN=Test Code Signing Root\\O=Mivra Test, CN=Test Code Signing CA\\"
            L"C=XX, O=Tavrin, CN=Tavrin Code Signing");
  // Capacity counts wide characters, terminator included, not octets. The record is new, so the
  // buffer fits this name exactly.
  EXPECT_EQ(details->name.capacity, std::wcslen(details->name.text) + 1);
  // Unlike the name, which runs down the whole chain, this holds just the direct issuer.
  EXPECT_EQ(std::wstring(details->issuerName.text), L"O=Mivra Test, CN=Test Code Signing CA");
  EXPECT_EQ(details->signerFlags, 0u);

  std::string serial = OpensslField(im.Pki("signer.pem"), "-serial");
  std::vector<uint8_t> bytes = testsupport::FromHex(serial);
  // openssl prints the serial number with its most significant octet first, and the record holds
  // it the other way round: 0x1234 would be stored as 34 12.
  std::string reversed(bytes.rbegin(), bytes.rend());
  ASSERT_EQ(details->serialNumber.length, reversed.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(details->serialNumber.data), reversed.size()), reversed);
  // The thumbprint is the SHA-1 of the signer's certificate, 20 octets long.
  EXPECT_EQ(testsupport::Hex(details->thumbprint, 20),
            OpensslField(im.Pki("signer.pem"), "-fingerprint -sha1"));
  QVTDetailsFree(details);

  // Without a signature the record says so.
  details = QVTDetailsAlloc(0x01);
  EXPECT_EQ(QirVerifyTrust(handle.get(), im.Path("u32.exe").c_str(), kFlags, details),
            QIR_VT_NO_CERTIFICATE_TABLE);
  EXPECT_EQ(details->result, 2);
  QVTDetailsFree(details);
}

TEST(AuthenticodeDetails, RecordBuffersAreReused) {
  const Images& im = Images::Get();
  TestHandle handle;
  _VerifyDetails_* details = QVTDetailsAlloc(0x01 | 0x02);
  ASSERT_EQ(QirVerifyTrust(handle.get(), im.Path("s32_sha1.exe").c_str(), kFlags, details), QIR_VT_OK);
  // The addresses are kept only for comparison. Equal pointers after the next verification show
  // that the record wrote into its existing buffers.
  const wchar_t* name = details->name.text;
  const uint8_t* serial = details->serialNumber.data;
  ASSERT_EQ(QirVerifyTrust(handle.get(), im.Path("s64.exe").c_str(), kFlags, details), QIR_VT_OK);
  EXPECT_EQ(details->name.text, name);
  EXPECT_EQ(details->serialNumber.data, serial);
  // A shorter name keeps the buffer too; the record holds the last signer.
  ASSERT_EQ(QirVerifyTrust(handle.get(), im.Path("foreign.exe").c_str(), kFlags, details),
            QIR_VT_ROOT_INVALID);
  // The record names the signer even though the verdict is a refusal.
  EXPECT_EQ(std::wstring(details->name.text), L"O=Mivra Test, CN=Foreign Signer");
  EXPECT_EQ(details->name.text, name);
  QVTDetailsFree(details);

  VerifyDetailsName empty{nullptr, 0};
  // An empty name is refused with -1 before a buffer is made, so text stays null and there is
  // nothing to free.
  EXPECT_EQ(CertName_SetName(&empty, L""), -1);
  EXPECT_EQ(empty.text, nullptr);
}

TEST(AuthenticodeDetails, SignerWithoutVerification) {
  const Images& im = Images::Get();
  TestHandle handle;
  // One deformatter serves all the calls in this test, so each call has to start clear of the
  // previous image.
  AuthenticodeDeformatter deformatter(handle.get());
  _VerifyDetails_* details = QVTDetailsAlloc(0x01 | 0x02 | 0x08 | 0x20 | 0x40);
  // A tampered image still names its signer.
  MemoryStream changed(im.Data("changed.exe"));
  // The verdict table gives QIR_VT_DIGEST_MISMATCH for this image; here the digest is not
  // compared, so QIR_VT_OK means that a signer was read and not that the image is genuine.
  EXPECT_EQ(deformatter.GetSignerInfoWithoutVerification(&changed, details), QIR_VT_OK);
  EXPECT_EQ(details->result, 0);
  // Only the signer's own subject, where verification writes the path from the root down.
  EXPECT_EQ(std::wstring(details->name.text), L"C=XX, O=Tavrin, CN=Tavrin Code Signing");
  EXPECT_EQ(details->signerFlags, 0u);
  MemoryStream unsigned32(im.Data("u32.exe"));
  EXPECT_EQ(deformatter.GetSignerInfoWithoutVerification(&unsigned32, details), QIR_VT_NO_CERTIFICATE_TABLE);
  QVTDetailsFree(details);

  // Each way the signer cannot be named, with the details result.
  const struct {
    const char* image;
    uint32_t requested;
    int32_t code;
    // Expected details->result. It is -1 in all rows but empty_serial.exe, where the request for
    // 0x02 is what leads to the serial number being read.
    int32_t detail;
  } rows[] = {
      {"not_signed_data.exe", 0x01, QIR_VT_NOT_SIGNED_DATA, -1},
      {"data_content.exe", 0x01, 16, -1},
      {"signed_data_cut.exe", 0x01, 16, -1},
      {"no_signer.exe", 0x01, QIR_VT_MALFORMED_SIGNED_DATA, -1},
      {"no_signer_cert.exe", 0x01, 23, -1},
      // The name is given, then the serial number is found empty.
      {"empty_serial.exe", 0x01 | 0x02, 24, 4},
      {"empty_subject.exe", 0x01, QIR_VT_NO_MEMORY, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.image);
    // A new record per row, so a result left by the previous image cannot pass for this one's.
    _VerifyDetails_* d = QVTDetailsAlloc(r.requested);
    MemoryStream stream(im.Data(r.image));
    EXPECT_EQ(deformatter.GetSignerInfoWithoutVerification(&stream, d), r.code);
    EXPECT_EQ(d->result, r.detail);
    QVTDetailsFree(d);
  }
  // A stream that does not seek does not open.
  struct Unseekable : MemoryStream {
    using MemoryStream::MemoryStream;
    // Only Seek is replaced. The content is an image that verifies, so the file error can come
    // from nothing but the failed seek.
    long Seek(int64_t, int) override { return -1; }
  } unseekable(im.Data("s32_sha256.exe"));
  details = QVTDetailsAlloc(0x01);
  EXPECT_EQ(deformatter.GetSignerInfoWithoutVerification(&unseekable, details), QIR_VT_FILE_ERROR);
  QVTDetailsFree(details);
}

TEST(AuthenticodeDetails, SaveCertificates) {
  const Images& im = Images::Get();
  TestHandle handle;
  AuthenticodeDeformatter deformatter(handle.get());
  ByteArray out;
  uint16_t count = 0, signer = 0;
  // Fills out with the certificates one after another, count with their number and signer with the
  // index of the signing one.
  ASSERT_TRUE(deformatter.SaveCertificates(im.Path("s32_sha256.exe").c_str(), nullptr, out, count, signer));
  // The certificates as the reference tool extracts them, in the same order.
  const std::string sig = im.Path("sig.der");
  RunOrFail("osslsigncode extract-signature -in " + ShellQuote(im.Path("s32_sha256.exe")) + " -out " +
            ShellQuote(sig) + " >/dev/null");
  const std::string pems = RunOrFail("openssl pkcs7 -inform DER -print_certs -in " + ShellQuote(sig));
  std::vector<std::string> ders;
  size_t at = 0;
  // Cuts the printed text into PEM blocks, passing over any lines between them. The 25 is the
  // length of the END marker, so a block includes its last line, and moving at to the block's end
  // keeps the loop advancing. The files are numbered by ders.size(): c0.pem, c1.pem and so on.
  while ((at = pems.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos) {
    const size_t end = pems.find("-----END CERTIFICATE-----", at) + 25;
    const std::string pem = im.Path("c" + std::to_string(ders.size()) + ".pem");
    testsupport::WriteFile(pem, pems.substr(at, end - at) + "\n");
    ders.push_back(RunOrFail("openssl x509 -outform DER -in " + ShellQuote(pem)));
    at = end;
  }
  ASSERT_EQ(count, ders.size());
  std::string expected;
  for (const std::string& d : ders) {
    const uint32_t n = static_cast<uint32_t>(d.size());
    // Each certificate is preceded by its length as four octets in the machine's byte order, so
    // one of 700 octets takes up 704.
    expected.append(reinterpret_cast<const char*>(&n), sizeof n).append(d);
  }
  EXPECT_EQ(Str(out), expected);
  // Has to be an ASSERT: the next line uses signer as an index.
  ASSERT_LT(signer, ders.size());
  EXPECT_EQ(ders[signer], ReadFileOrEmpty(im.Pki("signer.der")));

  ByteArray none;
  EXPECT_FALSE(deformatter.SaveCertificates(im.Path("u64.exe").c_str(), nullptr, none, count, signer));
}

TEST(AuthenticodeDeformatter, ThumbprintLengths) {
  TestHandle handle;
  AuthenticodeDeformatter deformatter(handle.get());
  uint8_t bytes[64] = {0};
  // 21 octets is refused for its length and 32, the size of a SHA-256 digest, is accepted. The
  // third blob has a length of 20 but no data, so the length alone is not enough.
  _DATA_BLOB_ bad{bytes, 21}, good{bytes, 32}, empty{nullptr, 20};
  EXPECT_FALSE(deformatter.SetTrustedCertificateThumbprint(&bad));
  EXPECT_FALSE(deformatter.SetTrustedCertificateThumbprint(&empty));
  deformatter.SetValidationFlags(QVT_FLAG_TIME_FATAL);
  // False here also shows that the two refused calls left no thumbprint behind.
  EXPECT_FALSE(deformatter.CanSkipVerificationUnauthenticatedAttributes());
  EXPECT_TRUE(deformatter.SetTrustedCertificateThumbprint(&good));
  EXPECT_TRUE(deformatter.CanSkipVerificationUnauthenticatedAttributes());
  // Null is a valid argument: it clears the thumbprint, and with it the permission to skip the
  // unauthenticated attributes.
  EXPECT_TRUE(deformatter.SetTrustedCertificateThumbprint(nullptr));
  EXPECT_FALSE(deformatter.CanSkipVerificationUnauthenticatedAttributes());
}

TEST(AuthenticodeDeformatter, TrustedThumbprintAnchorsTheChain) {
  // A signer under a root the handle does not know, trusted by its own thumbprint.
  const Images& im = Images::Get();
  TestHandle handle;
  CountedPtr<X509Certificate> root = X509Certificate::FromBytes(
      Bytes(ReadFileOrEmpty(im.Pki("foreign.der"))));
  ASSERT_TRUE(root);
  ByteArray thumb;
  ASSERT_TRUE(root->GetThumbprint(HashAlgorithm::SHA256, thumb));
  // Points into thumb, which therefore has to stay alive while the blob is used.
  _DATA_BLOB_ blob{thumb.GetData(), static_cast<uint64_t>(thumb.Length())};
  AuthenticodeDeformatter deformatter(handle.get());
  deformatter.SetValidationFlags(kFlags);
  // With the same flags but no thumbprint, the verdict table has this image as
  // QIR_VT_ROOT_INVALID, so the acceptance below is due to this call.
  ASSERT_TRUE(deformatter.SetTrustedCertificateThumbprint(&blob));
  MemoryStream stream(im.Data("foreign.exe"));
  deformatter.SetStream(&stream);
  EXPECT_TRUE(deformatter.IsTrusted());
  EXPECT_EQ(deformatter.GetResult(), QIR_VT_OK);
}

TEST(AuthenticodeDeformatter, TimestampIsTheValidityTime) {
  const Images& im = Images::Get();
  TestHandle handle;
  AuthenticodeDeformatter deformatter(handle.get());
  deformatter.SetValidationFlags(kFlags);
  MemoryStream stream(im.Data("expired_ts.exe"));
  deformatter.SetStream(&stream);
  EXPECT_EQ(deformatter.GetResult(), QIR_VT_OK);
  EXPECT_EQ(deformatter.GetTimestamp(), 1640995200);
  // The signer has expired by the current clock; the verdict holds because validity is judged at
  // the stamp's time.
  EXPECT_EQ(deformatter.GetTimeForVerification(), 1640995200);
  // Used again for another stream, it starts afresh.
  MemoryStream other(im.Data("s32_sha1.exe"));
  deformatter.SetStream(&other);
  // -1 means no time stamp. It is read before GetResult, so SetStream itself must have dropped the
  // earlier stamp.
  EXPECT_EQ(deformatter.GetTimestamp(), -1);
  EXPECT_EQ(deformatter.GetResult(), QIR_VT_OK);
}

TEST(AuthenticodeBase, FileStreamWithoutFile) {
  // Without a file each operation answers -1, even a seek to the start, and none of them may touch
  // the null pointer.
  QirOsApiAuthStream stream(nullptr);
  char byte;
  EXPECT_EQ(stream.Read(&byte, 1), -1);
  EXPECT_EQ(stream.Seek(0, 0), -1);
  EXPECT_EQ(stream.Length(), -1);
  EXPECT_EQ(stream.WindowsHandle(), -1);
  AuthenticodeDeformatter deformatter(nullptr);
  // The failed open is reported at once and kept, so GetResult repeats it. The null handle does
  // not change which error is seen.
  EXPECT_EQ(deformatter.SetStream(&stream), QIR_VT_FILE_ERROR);
  EXPECT_EQ(deformatter.GetResult(), QIR_VT_FILE_ERROR);
}

TEST(AuthenticodeBase, CatalogueTest) {
  FixtureDir dir("catalogue");
  // A DER certificate serves as the input that is not an image; like a catalogue, it begins with
  // an ASN.1 SEQUENCE.
  const std::string der = RunOrFail("openssl x509 -outform DER -in " +
                                    ShellQuote(Images::Get().Pki("root.pem")));
  MemoryStream cat(der), image(Images::Get().Data("u32.exe"));
  AuthenticodeBase a, b;
  ASSERT_TRUE(a.Open(&cat));
  EXPECT_TRUE(a.IsItCatalogFile());
  ASSERT_TRUE(b.Open(&image));
  EXPECT_FALSE(b.IsItCatalogFile());
  // Where the PE header starts in the generated image, 128 octets in, after the DOS header.
  EXPECT_EQ(b.PEOffset(), 0x80u);
}

}  // namespace
