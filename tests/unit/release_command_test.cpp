// release and sign: a publisher's mistake is refused with its reason before anything is written;
// what release writes verifies with OpenSSL's command line and is offered by the client.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <tuple>

#include "model/client_config.h"
#include "model/document_trust.h"
#include "model/update_decision.h"
#include "tool_fixture.h"

namespace sealupdate::tool {
namespace {

TEST_F(Tool, ReleaseAndSignRefusePublisherMistakes) {
  Write("config.ini", "[UpdateInfo]\nSoftName=x\nUpdateURL=http://u/u.ini\nAppId=prod\n");
  ASSERT_EQ(Run("seal --public-key @k1.pub --config @config.ini @client.exe @pinned.exe").code, 0);
  Write("cut.exe", Read("package.bin").substr(0, 4000));
  Write("bad.txt", "line\n\xFF\n");
  Write("big.txt", std::string(kMaxDocumentBytes + 1, 'a'));
  Write("utf16.ini", std::string("\xFF\xFE[\0U\0", 6));
  Write("bad.key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  // "%": a key, the package and OUT; "R": release of version 1 from http://h/a.exe.
  const std::tuple<int, std::string, const char*> cases[] = {
      {1, "release --version v1.1 --url http://h/a.exe %", "Version v1.1 is not one to four"},
      {1, "release --version 1.2.3.4.5 --url http://h/a.exe %", "Version 1.2.3.4.5 is not"},
      {1, "release --version 1.2147483648 --url http://h/a.exe %", "(each 0-2147483647)"},
      {0,
       "release --version 1.2147483647.0000000001 --url http://h/a.exe --package @package.bin "
       "--signing-key @k1.key @edge.ini",
       "would offer 1.2147483647.0000000001\n"},  // the largest parts are fine
      {1, "release --version 1 --url http://h/.. %", "refuses the package name of http://h/.."},
      {1, "release --version 1 --url http://h/a.exe|http://h/b.exe %", "DownloadURL otherwise"},
      {1,
       "release --version 1 --url http://h/a --suffix .exe --package @cut.exe --signing-key "
       "@k1.key @out.ini",
       "no whole program image, and is saved as a.exe"},
      {1, "R --app-id a/b %", "AppId a/b is not"},
      {1, "R --notes @bad.txt %", "bad.txt is not UTF-8"},
      {1, "R --notes @big.txt %", "over the 4194304 a client reads"},
      {1, "R --home ftp://h/ %", "only http(s)"},
      {1, "R --main app %", "only names ending in .exe"},
      {1, "R --client @pinned.exe --app-id other %", "refuse it: the document is for another"},
      {1, "R --client @pinned.exe --package @package.bin --signing-key @k2.key @out.ini",
       "pinned.exe would refuse it: no signature verifies under the pinned keys"},
      {3,
       "R --main a.exe --installed @package.bin --package @package.bin --signing-key @k1.key "
       "@old.ini",
       "verdict: no update: 1.2.3.4 is not older than 1\n"},
      {2, "release --url http://h/a.exe %", "--version is missing"},
      {2, "R --package @package.bin --signing-key @k1.key", "needs exactly one OUT"},
      {2, "R --package @package.bin --signing-key @missing.key @out.ini", "cannot read"},
      {2, "R --package @missing.bin --signing-key @k1.key @out.ini", "cannot read"},
      {2, "R --expires 0 %", "--expires needs"},
      {2, "R --rollout 101 %", "--rollout needs a whole percentage"},
      {2, "sign --key @k1.key --rollout -5 @update.ini", "--rollout needs a whole percentage"},
      {2, "R --client @client.exe %", "carries no sealed configuration"},
      {2, "R --installed @missing.exe %", "cannot read the installed program"},
      {2, "sign @update.ini", "--signing-key is missing"},
      {2, "sign --key @k1.key --expires x @update.ini", "--expires needs"},
      {2, "sign --key @k1.key a b c", "needs DOC and maybe OUT"},
      {2, "sign --key @k1.key -x @update.ini", "unknown option '-x'"},
      {2, "sign --key @k1.key @missing.ini", "cannot read"},
      {2, "sign --key @k1.key --package @missing.bin @update.ini", "cannot read"},
      {1, "sign --key @bad.key --package @package.bin @update.ini", "bad.key: "},
      {1, "sign --key @k1.key @bad.txt", "no update document"},
      {1, "sign --key @k1.key @utf16.ini", "is UTF-16"},
      {1, "sign --key @k1.key @update.ini", "SHA256 is not 64 hexadecimal digits"},
      {1, "sign --key @k1.key --package @cut.exe @update.ini", "saved as setup.bin.exe"},
      {1, "sign --signing-key @k1.key @big.txt", "over the 4194304"},
  };
  for (auto [code, words, line] : cases) {
    if (words[0] == 'R') words.replace(0, 1, "release --version 1 --url http://h/a.exe");
    if (words.back() == '%')
      words.replace(words.size() - 1, 1, "--signing-key @k1.key --package @package.bin @out.ini");
    const Result r = Run(words);
    EXPECT_EQ(r.code, code) << words;
    EXPECT_NE((r.out + r.err).find(line), std::string::npos) << words << "\n" << r.out << r.err;
  }
  EXPECT_EQ(Read("out.ini") + Read("update.ini"), "<missing>" + std::string(kDocument));
  EXPECT_NE(Read("old.ini"), "<missing>");  // "no update" is written all the same
}

TEST_F(Tool, ReleaseIsVerifiedByOpenSslAndOfferedByTheClient) {
  Write("notes.txt", "\xEF\xBB\xBF第一行\n第二行\r\n\n");
  const Result r = Run(
      "release --version 1.2.0.0 --url https://a.test/app-1.2.exe --url https://b.test/app-1.2.exe "
      "--package @package.bin --signing-key @k1.key --signing-key @k2.key --notes @notes.txt "
      "--main en_app.exe --kill helper.exe --expires 30 --app-id prod --home https://h.test/ "
      "--rollout 10 @update.ini");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\ndownload 2: https://b.test/app-1.2.exe -> Update\\app-1.2.exe\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\nrollout: 10 % of machines on automatic checks\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nverdict: accepted: the client would offer 1.2.0.0\n"), std::string::npos);
  const std::string document = Read("update.ini");
  EXPECT_EQ(document.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(CrLfLineEnds(document), document);

  ClientConfig config;
  config.pinnedKeys = ParsePublicKeys(Utf8ToUtf16(Pub("k2")));
  config.appId = u"prod";
  const auto installed = [](const std::u16string&) { return std::u16string(u"1.1.9"); };
  const UpdateDecision decision = EvaluateUpdate(config, document, installed, std::time(nullptr));
  ASSERT_EQ(decision.outcome, UpdateOutcome::kOffer);
  const UpdateOffer& offer = *decision.offer;
  EXPECT_EQ(offer.notes + u"|" + offer.homePage, u"第一行\r\n第二行|https://h.test/");
  EXPECT_EQ(offer.programsToEnd, (std::vector<std::u16string>{u"en_app.exe", u"helper.exe"}));
  EXPECT_EQ(offer.package.size, Read("package.bin").size());
#ifndef _WIN32  // the OpenSSL command line is there natively
  // The documented form: the signed text is every byte before the [Signature] line; r || s goes
  // into a DER SEQUENCE of two INTEGERs; the key is the point behind P-256's SPKI header.
  const auto derSignature = [](const std::vector<std::uint8_t>& rs) {
    std::string der;
    for (std::size_t half = 0; half < 64; half += 32) {
      std::string value(rs.begin() + half, rs.begin() + half + 32);
      value.erase(0, std::min(value.find_first_not_of('\0'), std::size_t{31}));
      if (value[0] & 0x80) value.insert(0, 1, '\0');
      der += "\x02" + std::string(1, static_cast<char>(value.size())) + value;
    }
    return "\x30" + std::string(1, static_cast<char>(der.size())) + der;
  };
  const auto rs = Base64Decode(document.substr(document.find("P256=") + 5, 88));
  const auto point = Base64Decode(Pub("k1"));
  ASSERT_TRUE(rs && point);
  Write("sig.der", derSignature(*rs));
  Write("pub.der", std::string("\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a"
                               "\x86\x48\xce\x3d\x03\x01\x07\x03\x42\x00",
                               26) +
                       std::string(point->begin(), point->end()));
  const std::string text = document.substr(0, document.find("[Signature]"));
  const auto verifies = [&](const std::string& signedText) {
    Write("text", signedText);
    const std::string in = "'" + folder_ + "/";
    return std::system(("openssl pkey -pubin -inform DER -in " + in + "pub.der' -out " + in +
                        "pub.pem' && openssl dgst -sha256 -verify " + in + "pub.pem' -signature " +
                        in + "sig.der' " + in + "text' >/dev/null 2>&1")
                           .c_str()) == 0;
  };
  EXPECT_TRUE(verifies(text));
  EXPECT_FALSE(verifies(text.substr(0, text.size() - 1)));
  // A private key others may read is signed with, and warned about.
  std::filesystem::permissions(Path("k1.key"), std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  EXPECT_NE(Run("sign --key @k1.key @update.ini").err.find("others may read the private key"),
            std::string::npos);
#endif
}

}  // namespace
}  // namespace sealupdate::tool
