// The products' configuration files: plain copies with mode 0600, the
// second-step file byte for byte, the encrypted policy read back by openssl
// and by python3's zipfile, the password's channel to the command, and the
// failures of the commands and of the files.
#include "plugin/config/product_configuration.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>

#include <string>

#include "../data/vorn_testing.h"
#include "platform/os/settings.h"
#include "testsupport/testsupport.h"

namespace {

using vorn_testing::Logged;

// Spec writes this id into the deployment and Korv() looks the product up by it, so both must use
// the same constant.
const char* kKorv = "com.tavrin.apps.business.korv.agent";

// Puts the payload on lines of its own inside the first data element. The second element holds
// "foo" in base64, so an extraction that ran past the first closing tag or picked the last element
// would give different bytes.
std::string Mdm(const std::string& base64) {
  return "<?xml version=\"1.0\"?>\n<plist><dict><key>Data</key>\n<data>\n" + base64 +
         "\n</data><key>X</key><data>Zm9v</data></dict></plist>\n";
}

// A deployment whose security collection holds security_id and the
// documents "cfg" (security_doc) and "second"; the agent holds "cfg"
// (agent_doc).
std::string Spec(const std::string& security_id, const std::string& security_doc,
                 const std::string& agent_doc = "<plist>agent</plist>\n") {
  // Quotes a document as a JSON string, so that the loaded plugin gets back exactly the bytes
  // passed in. Bytes from 0x80 up go through as they are, which keeps UTF-8 text intact.
  auto json = [](const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') {
        out += '\\';
        // The cast matters where char is signed: 0xc3 would be negative, pass the test below 0x20
        // and be escaped as a control character.
        out += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        char esc[8];
        snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
      } else {
        out += c;
      }
    }
    return out + "\"";
  };
  // The ids go in without escaping, so security_id must hold no quote, backslash or control
  // character; only the documents pass through json.
  return std::string(R"({"install": ["agent", "security"], "collections": {"agent": {"id": ")") + kKorv +
         R"(", "documents": {"cfg": )" + json(agent_doc) + R"(}}, "security": {"id": ")" + security_id +
         R"(", "documents": {"cfg": )" + json(security_doc) + R"(, "second": "other"}}}})";
}

// Gives each test its own plugin and folder, and keeps the process-wide PATH and PW from leaking
// into the next test. The folder serves both as the target of the configuration files and as the
// place for the tests' helper files, so helper names must stay clear of the names the code under
// test writes.
class ProductConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = getenv("PATH");
    m_path = path ? path : "/usr/bin:/bin";
    // The openssl and python3 runs that read the policy back take the password from here. It also
    // serves as a marker: a later test checks that this variable does not reach the encrypting
    // command.
    setenv("PW", qir::settings::ConfigPassword().c_str(), 1);
  }
  // Runs even after a failed assertion in the test body, so a PATH changed by FakeOpenssl is put
  // back in that case too.
  void TearDown() override {
    setenv("PATH", m_path.c_str(), 1);
    unsetenv("PW");
  }

  // Registers both products of spec.
  void Load(const std::string& spec) {
    // Loading comes before registering, and clearing the log comes last, so that the messages a
    // test looks for come from its own calls.
    vorn_testing::Load(*p.plugin, spec);
    ASSERT_TRUE(p.plugin->registerProducts());
    vorn_testing::ClearLog();
  }
  Repository::RepositoryProduct& Korv() { return *p.plugin->getProductById(kKorv); }
  // Takes the id from the loaded spec, so the tests need not repeat it. Like Korv(), it
  // dereferences the lookup and needs Load to have run first.
  Repository::RepositoryProduct& Security() {
    return *p.plugin->getProductById(p.plugin->getSecurityProduct().id);
  }

  // A folder on PATH ahead of the system's that holds a fake openssl: it
  // answers "version" with 0, records its arguments and environment and
  // copies its input, then exits with status.
  std::string FakeOpenssl(int status) {
    // The version probe leaves before the recording starts, so argv, env and stdin describe only
    // the encrypting call. cat reads the input to its end before the exit, so the writer meets no
    // broken pipe and status alone decides the outcome.
    const std::string bin = dir.file("fakebin");
    testsupport::RunOrFail("mkdir -p " + testsupport::ShellQuote(bin));
    const std::string script = bin + "/openssl";
    testsupport::WriteFile(script,
                           "#!/bin/sh\n"
                           "[ \"$1\" = version ] && exit 0\n"
                           "printf '%s\\n' \"$@\" > '" +
                               dir.file("argv") +
                               "'\n"
                               "env > '" +
                               dir.file("env") +
                               "'\n"
                               "cat > '" +
                               dir.file("stdin") +
                               "'\n"
                               "printf encrypted\n"
                               "exit " +
                               std::to_string(status) + "\n");
    // Without the execute bit the search along PATH would pass over the script and could find the
    // system's openssl.
    chmod(script.c_str(), 0755);
    // The saved PATH stays behind the new folder, since the script itself needs env and cat from
    // there.
    setenv("PATH", (bin + ":" + m_path).c_str(), 1);
    return bin;
  }

  testsupport::FixtureDir dir{"product_configuration"};
  vorn_testing::Plugin p;
  std::string m_path;
};

// Uses lstat, so a link would show its own mode and not that of the file it points to. A missing
// file gives 0, which fails each comparison with 0600. The mask drops the file type but keeps the
// setuid, setgid and sticky bits.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A link counts as existing even when it points nowhere.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST_F(ProductConfigurationTest, PlainDocumentsAndTheSecondStepFile) {
  struct Case {
    const char* id;
    const char* file;
    bool step2;
  } cases[] = {
      {"com.tavrin.apps.business.wib.mac", "tavrins_config.mdm", true},
      {"com.tavrin.apps.business.yorl.mac", "tavrins_config.mdm", true},
      {"com.tavrin.apps.business.pik.mac", "tavrins_config.mdm", false},
      {"com.tavrin.apps.business.braxo.mac", "tavrins_config.mdm", false},
  };
  // Quotes, a tab, a two-byte UTF-8 character and a CRLF ending would each show a copy that
  // altered the text.
  const std::string agent_doc = "<?xml?>\n<plist>\t\"agent\" \xc3\xa9</plist>\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // A folder and plugin for each case: hasConfiguration and files left from an earlier row would
    // upset the checks on duplicates and on the absent second-step file.
    testsupport::FixtureDir folder("product_configuration_plain");
    vorn_testing::Plugin fresh;
    vorn_testing::Load(*fresh.plugin, Spec(c.id, "security document\n", agent_doc));
    ASSERT_TRUE(fresh.plugin->registerProducts());
    TRProductConfiguration config(*fresh.plugin, folder.path());
    Repository::RepositoryProduct& korv = *fresh.plugin->getProductById(kKorv);
    Repository::RepositoryProduct& security = *fresh.plugin->getProductById(c.id);

    EXPECT_TRUE(config.setConfiguration("cfg", korv));
    EXPECT_TRUE(korv.hasConfiguration);
    EXPECT_EQ(testsupport::ReadFileOrEmpty(folder.file("postflight.plist")), agent_doc);
    EXPECT_EQ(ModeOf(folder.file("postflight.plist")), 0600u);
    EXPECT_TRUE(Logged(LOG_INFO, "Configuring application agent"));

    EXPECT_TRUE(config.setConfiguration("cfg", security));
    EXPECT_EQ(testsupport::ReadFileOrEmpty(folder.file(c.file)), "security document\n");
    EXPECT_EQ(ModeOf(folder.file(c.file)), 0600u);
    // Compares both ways: the file must be there for the first two ids and must be absent for the
    // other two.
    EXPECT_EQ(Exists(folder.file("step2_config.mdm")), c.step2);
    EXPECT_FALSE(Exists(folder.file("mivra_policy")));
    if (c.step2) {
      EXPECT_EQ(ModeOf(folder.file("step2_config.mdm")), 0600u);
      EXPECT_EQ(testsupport::RunOrFail(
                    "/usr/bin/python3 " +
                    testsupport::ShellQuote(testsupport::SourceDir() + "/tests/plugin/tools/step2_check.py") +
                    " " + testsupport::ShellQuote(folder.file("step2_config.mdm"))),
                "ok\n");
    }

    // A second document for the same product changes nothing.
    EXPECT_FALSE(config.setConfiguration("second", security));
    EXPECT_TRUE(Logged(LOG_ERR, "Duplicit configuration file"));
    // The refused call must leave the first document's file as it was.
    EXPECT_EQ(testsupport::ReadFileOrEmpty(folder.file(c.file)), "security document\n");
  }
}

TEST_F(ProductConfigurationTest, RefusedDocumentsAndTargets) {
  Load(Spec("com.tavrin.apps.business.wib.mac", "security document\n"));
  TRProductConfiguration config(*p.plugin, dir.path());

  EXPECT_FALSE(config.setConfiguration("missing", Korv()));
  EXPECT_TRUE(Logged(LOG_WARNING, "Empty or missing configuration file"));
  EXPECT_FALSE(Korv().hasConfiguration);

  // A target that cannot be made afresh (a folder is in its place): the
  // second-step file is written all the same.
  ASSERT_EQ(mkdir(dir.file("tavrins_config.mdm").c_str(), 0700), 0);
  EXPECT_FALSE(config.setConfiguration("cfg", Security()));
  EXPECT_TRUE(Logged(LOG_ERR, "Couldn't create configuration file"));
  EXPECT_TRUE(Exists(dir.file("step2_config.mdm")));
  // The flag follows the product's own file; the second-step file written just before does not
  // raise it.
  EXPECT_FALSE(Security().hasConfiguration);

  // A link in the target's place is replaced, not followed.
  testsupport::WriteFile(dir.file("outside"), "keep");
  // Writing through the link would overwrite "keep" in the outside file.
  ASSERT_EQ(symlink(dir.file("outside").c_str(), dir.file("postflight.plist").c_str()), 0);
  EXPECT_TRUE(config.setConfiguration("cfg", Korv()));
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir.file("outside")), "keep");
  EXPECT_EQ(ModeOf(dir.file("postflight.plist")), 0600u);

  // A folder that cannot be written: the second-step file's failure is a warning.
  TRProductConfiguration nowhere(*p.plugin, dir.file("no/such/folder"));
  nowhere.createEmptyMDM();
  EXPECT_TRUE(Logged(LOG_WARNING, "Couldn't create step2 configuration file"));

  // An id outside the table gets nothing.
  Repository::RepositoryProduct other("x", "security", "com.example.other", {});
  EXPECT_FALSE(config.setConfiguration("cfg", other));
}

// Calls the extraction directly, so the security document "x" in the spec plays no part. aGVsbG8=
// is "hello" in base64; the second row shows that line breaks and spaces inside the element are
// skipped and that the first element wins.
TEST_F(ProductConfigurationTest, PolicyExtraction) {
  Load(Spec("com.tavrin.apps.business.wib.mac", "x"));
  TRProductConfiguration config(*p.plugin, dir.path());
  struct Case {
    std::string text;
    std::string decoded;
    const char* error;
  } cases[] = {
      {"<data>aGVsbG8=</data>", "hello", nullptr},
      {"a<data>\n aGVs\n bG8=\n</data><data>Zm9v</data>", "hello", nullptr},
      // "</data>" ahead of "<data>": the rest of the text is decoded.
      {"</data><data>aGVsbG8=", "hello", nullptr},
      {"<data>aGVsbG8=", "", "Couldn't find data tags in configuration"},
      {"<dat", "", "Couldn't find data tags in configuration"},
      {"no tags at all", "", "Couldn't find data tags in configuration"},
      {"<data>a*b!</data>", "", "Couldn't decode string"},
      {"<data></data>", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Neighbouring rows expect the same message, so an entry left from the row before would
    // satisfy the check.
    vorn_testing::ClearLog();
    EXPECT_EQ(config.extractKorvPolicyFromMDM(c.text), c.decoded);
    // A null error only skips the log check. The empty element therefore has to give an empty
    // string, the same result as a failure, and the log is what tells the failures apart.
    if (c.error) {
      EXPECT_TRUE(Logged(LOG_ERR, c.error));
    }
  }
}

TEST_F(ProductConfigurationTest, SecondGenerationPolicyDecryptsWithOpenssl) {
  // More than one pipe piece, with line breaks as a property list has them.
  const std::string policy = testsupport::RandomBytes(10000, 22);
  testsupport::WriteFile(dir.file("policy.bin"), policy);
  // 10000 bytes become 13336 base64 characters, which makes 175 full lines of 76 and a last one of
  // 36.
  const std::string b64 = testsupport::RunOrFail("base64 -w 76 " +
                                                 testsupport::ShellQuote(dir.file("policy.bin")));
  Load(Spec("com.tavrin.apps.business.yorl.mac.g2", Mdm(b64)));
  TRProductConfiguration config(*p.plugin, dir.path());

  EXPECT_TRUE(config.setConfiguration("cfg", Security()));
  EXPECT_TRUE(Security().hasConfiguration);
  const std::string target = dir.file("mivra_policy");
  EXPECT_EQ(ModeOf(target), 0600u);
  // The same id without the .g2 ending gets both of these files in the plain test; with it, the
  // encrypted policy takes their place.
  EXPECT_FALSE(Exists(dir.file("step2_config.mdm")));
  EXPECT_FALSE(Exists(dir.file("tavrins_config.mdm")));
  // Shows that openssl did the work and not the zip fallback.
  EXPECT_FALSE(vorn_testing::LogContains("OpenSSL not available"));
  // The password reaches openssl here through the inherited variable PW.
  testsupport::RunOrFail("openssl aes256 -d -pass env:PW -in " + testsupport::ShellQuote(target) + " -out " +
                         testsupport::ShellQuote(dir.file("decrypted")) + " 2>/dev/null");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of binary bytes.
  EXPECT_TRUE(testsupport::ReadFileOrEmpty(dir.file("decrypted")) == policy);
  EXPECT_FALSE(vorn_testing::LogContains(qir::settings::ConfigPassword()));

  // The document without a data element.
  vorn_testing::Plugin q;
  vorn_testing::Load(*q.plugin, Spec("com.tavrin.apps.business.wib.mac.g2", "<plist>nothing</plist>"));
  ASSERT_TRUE(q.plugin->registerProducts());
  // The first half left a mivra_policy in dir, so the check that none is written needs another
  // folder.
  testsupport::FixtureDir other("product_configuration_nodata");
  TRProductConfiguration second(*q.plugin, other.path());
  EXPECT_FALSE(
      second.setConfiguration("cfg", *q.plugin->getProductById("com.tavrin.apps.business.wib.mac.g2")));
  EXPECT_TRUE(Logged(LOG_ERR, "Couldn't find data tags in configuration"));
  EXPECT_TRUE(Logged(LOG_ERR, "Couldn't extract KORV policy from MDM file"));
  EXPECT_FALSE(Exists(other.file("mivra_policy")));
}

TEST_F(ProductConfigurationTest, PasswordReachesTheCommandOnlyThroughItsEnvironment) {
  Load(Spec("com.tavrin.apps.business.wib.mac.g2", Mdm("aGVsbG8=")));
  // Has to come before setConfiguration, which finds openssl through PATH.
  FakeOpenssl(0);
  TRProductConfiguration config(*p.plugin, dir.path());
  EXPECT_TRUE(config.setConfiguration("cfg", Security()));
  // Exactly the five bytes went in; what the command wrote is the file.
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir.file("stdin")), "hello");
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir.file("mivra_policy")), "encrypted");
  const std::string password = qir::settings::ConfigPassword();
  const std::string argv = testsupport::ReadFileOrEmpty(dir.file("argv"));
  // The env: form names a variable and not the password, because a command's arguments can be seen
  // in the process list.
  EXPECT_EQ(argv, "aes256\n-pass\nenv:QIR_CONFIG_PASS\n");
  EXPECT_EQ(argv.find(password), std::string::npos);
  const std::string env = testsupport::ReadFileOrEmpty(dir.file("env"));
  // The newline at the end makes the match cover the whole value, not just its beginning.
  EXPECT_NE(env.find("QIR_CONFIG_PASS=" + password + "\n"), std::string::npos);
  // Nothing else of ours is handed on.
  EXPECT_EQ(env.find("MIVRA_"), std::string::npos);
  // SetUp put PW into this process, so its absence shows that the command did not simply inherit
  // our environment. A PWD= line set by the shell does not match.
  EXPECT_EQ(env.find("PW="), std::string::npos);
}

TEST_F(ProductConfigurationTest, FailingCommandGivesNoAndNoFile) {
  Load(Spec("com.tavrin.apps.business.wib.mac.g2", Mdm("aGVsbG8=")));
  // This fake prints "encrypted" before it exits with 1, so there is output at hand that must not
  // remain as the policy file.
  FakeOpenssl(1);
  TRProductConfiguration config(*p.plugin, dir.path());
  EXPECT_FALSE(config.setConfiguration("cfg", Security()));
  EXPECT_FALSE(Security().hasConfiguration);
  EXPECT_TRUE(
      Logged(LOG_ERR, "Couldn't write encrypted configuration file: the command exited with status 1"));
  EXPECT_FALSE(Exists(dir.file("mivra_policy")));

  // A command that stops reading at once: the broken pipe is an error, not a signal.
  const std::string bin = dir.file("fakebin");
  // PATH still begins with fakebin from the call above. The script exits with 0, so the failed
  // write is the only sign that something went wrong.
  testsupport::WriteFile(bin + "/openssl", "#!/bin/sh\n[ \"$1\" = version ] && exit 0\nexec 0<&-\nexit 0\n");
  // The decoded policy is a million bytes, far more than a pipe usually buffers. A short one could
  // fit into the buffer whole and be written without an error before the reader closes its end.
  const std::string big = testsupport::RunOrFail("head -c 1000000 /dev/zero | base64 -w 0");
  vorn_testing::Plugin q;
  vorn_testing::Load(*q.plugin, Spec("com.tavrin.apps.business.wib.mac.g2", Mdm(big)));
  ASSERT_TRUE(q.plugin->registerProducts());
  TRProductConfiguration second(*q.plugin, dir.path());
  EXPECT_FALSE(
      second.setConfiguration("cfg", *q.plugin->getProductById("com.tavrin.apps.business.wib.mac.g2")));
  EXPECT_TRUE(vorn_testing::LogContains(
      "Couldn't write encrypted configuration file: writing to the command failed"));
  EXPECT_FALSE(Exists(dir.file("mivra_policy")));
}

TEST_F(ProductConfigurationTest, WithoutOpensslZipEncrypts) {
  // PATH holds zip alone.
  const std::string bin = dir.file("onlyzip");
  // The link is made while PATH is still complete, since the shell needs it to find mkdir, ln and
  // zip.
  testsupport::RunOrFail("mkdir -p " + testsupport::ShellQuote(bin) + " && ln -s \"$(command -v zip)\" " +
                         testsupport::ShellQuote(bin + "/zip"));
  const std::string policy = testsupport::RandomBytes(6000, 7);
  testsupport::WriteFile(dir.file("policy.bin"), policy);
  const std::string b64 = testsupport::RunOrFail("base64 -w 0 " +
                                                 testsupport::ShellQuote(dir.file("policy.bin")));
  Load(Spec("com.tavrin.apps.business.wib.mac.g2", Mdm(b64)));
  // Narrowed only after the helper commands have run. With no openssl to be found, the code has to
  // fall back to zip.
  setenv("PATH", bin.c_str(), 1);
  TRProductConfiguration config(*p.plugin, dir.path());
  // The result is kept and checked after PATH is restored, so that a failing check or a later
  // command does not run with the narrowed PATH.
  const bool ok = config.setConfiguration("cfg", Security());
  setenv("PATH", m_path.c_str(), 1);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(Logged(LOG_WARNING, "OpenSSL not available, using zip to encrypt policy"));
  EXPECT_EQ(ModeOf(dir.file("mivra_policy")), 0600u);
  // python3's zipfile needs the password for the one member and then gives the policy.
  const std::string check =
      "import os,sys,zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "i = z.infolist()\n"
      "assert len(i) == 1 and i[0].flag_bits & 1, 'not encrypted'\n"
      "try:\n  z.read(i[0]); print('readable without password'); sys.exit(1)\n"
      "except RuntimeError: pass\n"
      "open(sys.argv[2], 'wb').write(z.read(i[0], pwd=os.environ['PW'].encode()))\n";
  // Bit 0 of a member's flags marks it as encrypted, and zipfile raises RuntimeError when such a
  // member is read without a password. If the read succeeds, sys.exit raises SystemExit, which the
  // except clause does not catch, so the script ends with status 1.
  testsupport::WriteFile(dir.file("check.py"), check);
  // The script takes the archive and the output path as arguments and the password from PW, which
  // SetUp exported.
  testsupport::RunOrFail("/usr/bin/python3 " + testsupport::ShellQuote(dir.file("check.py")) + " " +
                         testsupport::ShellQuote(dir.file("mivra_policy")) + " " +
                         testsupport::ShellQuote(dir.file("unzipped")));
  EXPECT_TRUE(testsupport::ReadFileOrEmpty(dir.file("unzipped")) == policy);
}

}  // namespace
