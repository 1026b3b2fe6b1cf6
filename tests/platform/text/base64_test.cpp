// Base64: both encoding forms, decoding rules and room, the wide decoder, python3.
#include "platform/text/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

using testsupport::Hex;

// The outcome of one decode call: its result, the bytes it wrote and the count it reported, which
// can be a needed size when the room was too small.
struct Decoded {
  bool ok;
  std::string bytes;
  size_t written;
};

Decoded Decode(const std::string& text, size_t size = 64) {
  // The extra byte keeps the vector non-empty for size 0, where a null buffer is passed to ask for
  // the size.
  std::vector<char> out(size + 1);
  // An unlikely start value shows whether the call set the count at all.
  size_t w = 12345;
  bool ok = decode_base64(text.data(), text.size(), size ? out.data() : nullptr, size, &w);
  // After a refusal for lack of room the count exceeds the size, so no bytes are taken from the
  // buffer.
  return {ok, std::string(out.data(), w <= size ? w : 0), w};
}

std::string Encode(const std::string& data) {
  // The encoder asks for one byte more than get_base64_size returns: for 3 input bytes that is 6
  // against 5.
  std::vector<char> out(get_base64_size(data.size(), false) + 1);
  size_t w = 0;
  EXPECT_TRUE(encode_base64(data.data(), data.size(), out.data(), out.size(), &w));
  // The count includes the terminator, which is taken off here.
  return std::string(out.data(), w ? w - 1 : 0);
}

TEST(Base64, EncodeFormsAndSizes) {
  char out[16];
  size_t w = 0;
  EXPECT_TRUE(encode_base64("Man", 3, out, 6, &w));
  EXPECT_STREQ(out, "TWFu");
  EXPECT_EQ(w, 5u);
  // Five bytes would hold "TWFu" and its terminator, but the call insists on 6 and reports that
  // number.
  EXPECT_FALSE(encode_base64("Man", 3, out, 5, &w));
  EXPECT_EQ(w, 6u);
  EXPECT_FALSE(encode_base64("Man", 3, nullptr, 0, &w));  // size query
  EXPECT_EQ(w, 6u);
  EXPECT_FALSE(encode_base64(nullptr, 0, out, 16, &w));
  EXPECT_EQ(w, 0u);
  EXPECT_FALSE(encode_base64("M", 1, out, 16, nullptr));
  EXPECT_EQ(Encode("M"), "TQ==");
  EXPECT_EQ(Encode("Ma"), "TWE=");
  EXPECT_TRUE(encode_base64("", 0, out, 2, &w));
  EXPECT_EQ(w, 1u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(get_base64_size(3, false), 5u);
  // The encoded text has 78 characters for the first 57 bytes and 6 for the last one, line ends
  // included. The size asked for, 87, is larger than those 84 and a terminator.
  EXPECT_EQ(get_base64_size(58, true), 87u);
}

TEST(Base64, DecodeRules) {
  struct Case {
    std::string text;
    bool ok;
    const char* hex;
  } cases[] = {
      {"TWFu", true, "4d616e"},
      {"TWE=", true, "4d61"},
      {"TQ==", true, "4d"},
      {"TW Fu", true, "4d616e"},
      {"TWFu\r\n", true, "4d616e"},
      {"\tT\nW F\ru", true, "4d616e"},
      {"TW*Fu", false, "4d616e"},
      {"TQ==TWFu", true, "4d"},
      {"TQ==*", true, "4d"},  // nothing is read after the padding group
      {"=TWFu", true, ""},
      {"T=Fu", true, ""},
      {"TW=u", true, ""},
      {"TW-u", false, "4d6b"},
      {"+/8=", true, "fbff"},
      {"", true, ""},
      {std::string("TWFu\0TWFu", 9), false, "4d616e4d616e"},
      // Unpadded tails carry their whole bytes; a lone character is refused.
      {"TWFuTQ", true, "4d616e4d"},
      {"TWFuTWE", true, "4d616e4d61"},
      {"TWFuT", false, "4d616e"},
      {"TQ=", true, "4d"},
  };
  // The bytes are compared even where decoding fails, because an unknown character is skipped and
  // the rest still decoded. In "TW-u" the three characters left, TWu, give the two whole bytes 4d
  // 6b.
  for (const Case& c : cases) {
    Decoded d = Decode(c.text);
    EXPECT_EQ(d.ok, c.ok) << c.text;
    EXPECT_EQ(Hex(d.bytes), c.hex) << c.text;
  }
}

TEST(Base64, DecodeRoomEstimate) {
  // Six characters carry 6 * 3 / 4 = 4 whole bytes, so room for 3 is refused and 4 is reported.
  Decoded small = Decode("YWJjZA", 3);
  EXPECT_FALSE(small.ok);
  EXPECT_EQ(small.written, 4u);
  Decoded fits = Decode("YWJjZA", 4);
  EXPECT_TRUE(fits.ok);
  EXPECT_EQ(fits.bytes, "abcd");
  // A null buffer of size 0 asks for the size of a non-empty text.
  size_t w = 0;
  // A length of -1 means the text runs up to its terminator; other negative lengths are refused,
  // as shown below.
  EXPECT_FALSE(decode_base64("TWFuTWFu", static_cast<size_t>(-1), nullptr, 0, &w));
  EXPECT_EQ(w, 6u);
  EXPECT_TRUE(decode_base64("", static_cast<size_t>(-1), nullptr, 0, &w));
  EXPECT_EQ(w, 0u);
  char out[4];
  w = 77;
  EXPECT_FALSE(decode_base64("TWFu", 4, nullptr, 4, &w));  // null out with a size
  EXPECT_EQ(w, 77u);
  EXPECT_FALSE(decode_base64(nullptr, 4, out, 4, &w));
  EXPECT_FALSE(decode_base64("TWFu", static_cast<size_t>(-2), out, 4, &w));  // negative
  // Four characters would suggest 3 bytes, but the two padding characters take off 2, so room for
  // 1 is enough.
  EXPECT_TRUE(decode_base64("TQ==", 4, out, 1, &w));                         // refined: b = 2
  EXPECT_EQ(w, 1u);
}

TEST(Base64, WideDecoder) {
  char out[16];
  size_t w = 9;
  EXPECT_TRUE(decode_wbase64(u"TWFu", static_cast<size_t>(-1), out, sizeof out, &w));
  EXPECT_EQ(std::string(out, w), "Man");
  // The low byte of U+0141 is 'A', so cutting it to a byte would turn this into valid text. It is
  // refused with nothing written, whereas U+00FF below fits a byte and is skipped like any unknown
  // character.
  EXPECT_FALSE(decode_wbase64(u"TW\u0141u", static_cast<size_t>(-1), out, sizeof out, &w));
  EXPECT_EQ(w, 0u);
  EXPECT_FALSE(decode_wbase64(u"TW\u00ffFu", static_cast<size_t>(-1), out, sizeof out, &w));
  EXPECT_EQ(std::string(out, w), "Man");
}

TEST(Base64, MimeLines) {
  // A full line of 76 characters holds 57 bytes; the 58th starts a second line.
  std::string data(58, 'a');
  std::vector<char> out(87);
  EXPECT_FALSE(encode_base64_mime_compliant(data.data(), data.size(), out.data(), 86));
  ASSERT_TRUE(encode_base64_mime_compliant(data.data(), data.size(), out.data(), 87));
  std::string text(out.data());
  ASSERT_EQ(text.size(), 76u + 2 + 4 + 2);
  EXPECT_EQ(text.substr(76, 2), "\r\n");
  EXPECT_EQ(text.substr(78), "YQ==\r\n");
  char one[3];
  ASSERT_TRUE(encode_base64_mime_compliant("", 0, one, 3));
  EXPECT_STREQ(one, "");
}

// Byte-for-byte agreement with python3's base64 module on random data, in
// both forms, and decoding of what python3 wrote.
TEST(Base64, AgreesWithPython) {
  testsupport::FixtureDir dir("data");
  // The sizes leave each possible remainder modulo 3 and lie on and around one and two full lines,
  // 57 and 114 bytes.
  std::vector<size_t> sizes = {0, 1, 2, 3, 4, 56, 57, 58, 113, 114, 115, 1000, 4097};
  std::string args;
  for (size_t i = 0; i < sizes.size(); ++i) {
    testsupport::WriteFile(dir.file("d" + std::to_string(i)), testsupport::RandomBytes(sizes[i], 7 + i));
    args += " " + testsupport::ShellQuote(dir.file("d" + std::to_string(i)));
  }
  // For each input the script leaves a .b64 and a .mime file beside it, which are read below.
  testsupport::RunOrFail(testsupport::PythonTool("platform/tools/base64_files.py") + args);
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string base = dir.file("d" + std::to_string(i));
    std::string data = testsupport::ReadFileOrEmpty(base);
    std::string b64 = testsupport::ReadFileOrEmpty(base + ".b64");
    std::string mime = testsupport::ReadFileOrEmpty(base + ".mime");
    EXPECT_EQ(Encode(data), b64) << sizes[i];
    // The buffer has exactly the computed size, so this also checks that get_base64_size suffices
    // for the form with line breaks.
    std::vector<char> out(get_base64_size(data.size(), true));
    ASSERT_TRUE(encode_base64_mime_compliant(data.data(), data.size(), out.data(), out.size()));
    EXPECT_EQ(std::string(out.data()), mime) << sizes[i];
    // The exact size suffices for the plain form; line breaks count as text
    // in the room estimate.
    Decoded plain = Decode(b64, data.size());
    EXPECT_TRUE(plain.ok);
    EXPECT_EQ(plain.bytes, data) << sizes[i];
    Decoded lines = Decode(mime, mime.size());
    EXPECT_TRUE(lines.ok);
    EXPECT_EQ(lines.bytes, data) << sizes[i];
  }
}

}  // namespace
