#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/text.h"
#include "commands.h"
#include "model/document_trust.h"
#include "model/version_info.h"
#include "pkcs8.h"
#include "platform/files.h"
#include "scratch.h"
#include "startup/sealed_block.h"
#include "tool_run.h"

namespace sealupdate::tool {
namespace {

constexpr char kDocument[] =
    "[UpdateInfo]\nVersion=1.1.0.0\nDownloadURL=http://example.com/dl/setup.bin\n"
    "ModifySuffix=.exe\nSize=1\nSHA256=00\n\n[Other]\nKey=1\n[Signature]\nP256=old\n";

// A 64-bit PE image: headers up to data directory 4, then padding to 512 bytes.
std::string MinimalPe() {
  std::string pe(512, '\0');
  pe[0] = 'M', pe[1] = 'Z', pe[0x3C] = 0x40;
  pe.replace(0x40, 4, std::string("PE\0\0", 4));
  pe[0x40 + 4 + 16] = static_cast<char>(0xF0);  // SizeOfOptionalHeader
  pe[0x58] = 0x0B, pe[0x59] = 0x02;             // PE32+
  pe[0x58 + 64] = 0x34, pe[0x58 + 65] = 0x12;   // CheckSum, stale on purpose
  pe[0x58 + 108] = 16;                          // NumberOfRvaAndSizes
  return pe;
}

// Appends an attribute certificate table the way a signer does: zero bytes up to a multiple of
// 8, then the table, recorded in data directory 4.
std::string AddCertificateTable(std::string file) {
  file.append((8 - file.size() % 8) % 8, '\0');
  const std::uint32_t offset = static_cast<std::uint32_t>(file.size()), size = 48;
  for (int i = 0; i < 4; ++i) {
    file[0x58 + 144 + i] = static_cast<char>(offset >> (8 * i));
    file[0x58 + 148 + i] = static_cast<char>(size >> (8 * i));
  }
  return file + std::string(size, '\x5A');
}

class ToolTrust : public ToolFolder {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunArgs({"keygen", Path("k1")}).code, 0);
    ASSERT_EQ(RunArgs({"keygen", Path("k2")}).code, 0);
    Write("package.bin", "the package");
    Write("update.ini", kDocument);
    Write("config.ini", "[UpdateInfo]\nSoftName=x\nUpdateURL=http://127.0.0.1/u.ini\n");
    Write("client.exe", MinimalPe());
  }
  Result Check(std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"check", Path("signed.ini")});
    return RunArgs(extra);
  }
};

TEST_F(ToolTrust, KeygenWritesAPairAndNeverOverwritesIt) {
  const std::string pem = Read("k1.key"), line = Read("k1.pub");
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(line.size(), 89u);  // 88 base64 digits for 65 bytes, and a line feed
  EXPECT_EQ(ParsePublicKeys(Utf8ToUtf16(line.substr(0, 88))).keys.size(), 1u);
#ifndef _WIN32
  const auto perms = std::filesystem::status(Path("k1.key")).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  Write("k3.pub", "");
  for (const char* name : {"k1", "k3"}) {
    const Result again = RunArgs({"keygen", Path(name)});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("exists already"), std::string::npos);
  }
  EXPECT_EQ(Read("k1.key"), pem);
  EXPECT_FALSE(PathExists(Utf8ToUtf16(Path("k3.key"))));
}

TEST_F(ToolTrust, Pkcs8FramingMatchesTheSystemsAndRefusesOtherKeys) {
  const auto der = PrivateKeyDer(Read("k1.key"));
  ASSERT_TRUE(der);
  const auto key = DecodeP256Pkcs8(*der);
  ASSERT_TRUE(key && key->publicKey);
  EXPECT_EQ(Utf16ToUtf8(FormatPublicKey(*key->publicKey)) + "\n", Read("k1.pub"));
  EXPECT_EQ(EncodeP256Pkcs8(key->d, *key->publicKey), *der);
  EXPECT_EQ(PrivateKeyPem(*der), Read("k1.key"));

  const auto changed = [&](std::size_t at, std::uint8_t value) {
    auto bytes = *der;
    bytes[at] = value;
    return bytes;
  };
  std::vector<std::uint8_t> trailing = *der;
  trailing.push_back(0);
  for (const auto& bad : {changed(5, 1), changed(24, 0x08), changed(1, 0x82), trailing,
                          std::vector<std::uint8_t>(der->begin(), der->end() - 1)}) {
    EXPECT_FALSE(DecodeP256Pkcs8(bad));
  }
}

TEST_F(ToolTrust, SignWritesTheDigestReplacesTheSignatureAndVerifies) {
  const Result signedOnce =
      RunArgs({"sign", "--key", Path("k1.key"), "--key", Path("k2.key"), "--package",
               Path("package.bin"), "--expires", "2", Path("update.ini"), Path("signed.ini")});
  ASSERT_EQ(signedOnce.code, 0) << signedOnce.err;
  EXPECT_EQ(Read("update.ini"), kDocument);
  const std::string document = Read("signed.ini");
  const std::string body = document.substr(0, document.find("[Signature]"));
  // The old values and the old section are gone; the new lines follow the document's line
  // ends, and CR LF ends the signed part.
  EXPECT_EQ(body.substr(0, body.find("\n\n[Other]")),
            "[UpdateInfo]\nVersion=1.1.0.0\nDownloadURL=http://example.com/dl/setup.bin\n"
            "ModifySuffix=.exe\nSize=11\nSHA256=" +
                HexEncode(Sha256Of("the package")->data(), 32) +
                "\nExpires=" + body.substr(body.find("Expires=") + 8, 20));
  EXPECT_EQ(body.substr(body.size() - 8), "\nKey=1\r\n");
  EXPECT_EQ(document.find("P256=old"), std::string::npos);
  EXPECT_EQ(std::count(document.begin(), document.end(), '['), 3);
  for (const std::string key : {"k1", "k2"}) {
    const TrustAnchors one = ParsePublicKeys(Utf8ToUtf16(Read(key + ".pub").substr(0, 88)));
    EXPECT_TRUE(CheckUpdateDocument(document, one, std::time(nullptr)).accepted()) << key;
  }

  // Signing again in place gives the same signed part and one section.
  ASSERT_EQ(RunArgs({"sign", "--key", Path("k1.key"), Path("signed.ini")}).code, 0);
  const std::string again = Read("signed.ini");
  EXPECT_EQ(again.substr(0, again.find("[Signature]")), body);
  EXPECT_EQ(std::count(again.begin(), again.end(), '['), 3);
}

TEST_F(ToolTrust, SignRefusesWhatNoClientCouldUse) {
  Write("notes.txt", "no document here\n");
  Write("utf16.ini", "\xFF\xFE[\0U\0");
  Write("bad.key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"sign", Path("update.ini")}, 2},
      {{"sign", "--key", Path("k1.key"), "--expires", "0", Path("update.ini")}, 2},
      {{"sign", "--key", Path("k1.key"), "--expires", "x", Path("update.ini")}, 2},
      {{"sign", "--key", Path("k1.key"), "--bogus", "1", Path("update.ini")}, 2},
      {{"sign", "--key", Path("k1.key"), "a", "b", "c"}, 2},
      {{"sign", "--key", Path("missing.key"), Path("update.ini")}, 1},
      {{"sign", "--key", Path("bad.key"), Path("update.ini")}, 1},
      {{"sign", "--key", Path("k1.pub"), Path("update.ini")}, 1},
      {{"sign", "--key", Path("k1.key"), Path("notes.txt")}, 1},
      {{"sign", "--key", Path("k1.key"), Path("utf16.ini")}, 1},
      {{"sign", "--key", Path("k1.key"), "--package", Path("none"), Path("update.ini")}, 1},
      {{"sign", "--key", Path("k1.key"), Path("update.ini")}, 1},  // SHA256=00 is malformed
  };
  for (const auto& c : cases) {
    const Result result = RunArgs(c.args);
    EXPECT_EQ(result.code, c.code) << c.args.back() << " " << result.err;
  }
  EXPECT_EQ(Read("update.ini"), kDocument);
}

TEST_F(ToolTrust, CheckExitCodes) {
  ASSERT_EQ(RunArgs({"seal", "--public-key", Path("k1.pub"), "--config", Path("config.ini"),
                     Path("client.exe"), Path("pinned.exe")})
                .code,
            0);
  ASSERT_EQ(
      RunArgs({"seal", "--config", Path("config.ini"), Path("client.exe"), Path("open.exe")}).code,
      0);
  Write("other.bin", "the packagf");
  ASSERT_EQ(RunArgs({"sign", "--key", Path("k1.key"), "--package", Path("package.bin"),
                     Path("update.ini"), Path("signed.ini")})
                .code,
            0);
  const std::string good = Read("signed.ini");
  const Result accepted = Check({"--client", Path("pinned.exe"), "--package", Path("package.bin")});
  EXPECT_EQ(accepted.code, 0) << accepted.out << accepted.err;
  for (const char* line : {"signature: valid, pinned key 1 of 1",
                           "download 1: http://example.com/dl/setup.bin -> "
                           "Update\\setup.bin.exe",
                           "size matches, hash matches", "verdict: accepted"}) {
    EXPECT_NE(accepted.out.find(line), std::string::npos) << line << "\n" << accepted.out;
  }
  EXPECT_EQ(Check({"--client", Path("pinned.exe"), "--package", Path("other.bin")}).code, 1);
  EXPECT_EQ(Check({"--client", Path("pinned.exe"), "--bogus"}).code, 2);
  EXPECT_EQ(Check({"--client", Path("missing.exe")}).code, 2);
  EXPECT_EQ(Check({"--client", Path("client.exe")}).code, 2);  // nothing sealed
  EXPECT_EQ(RunArgs({"check"}).code, 2);

  Write("signed.ini", good.substr(0, good.find("[Signature]")));
  const Result unsigned_ = Check({"--client", Path("pinned.exe")});
  EXPECT_EQ(unsigned_.code, 1);
  EXPECT_NE(unsigned_.out.find("signature: missing"), std::string::npos);
  EXPECT_EQ(Check({"--client", Path("open.exe")}).code, 0);  // no pinned key: as today
  EXPECT_EQ(Check({}).code, 0);

  std::string tampered = good;
  tampered[tampered.find("1.1.0.0")] = '2';
  Write("signed.ini", tampered);
  EXPECT_EQ(Check({"--client", Path("pinned.exe")}).code, 1);

  ASSERT_EQ(RunArgs({"sign", "--key", Path("k2.key"), "--package", Path("package.bin"),
                     Path("update.ini"), Path("signed.ini")})
                .code,
            0);
  EXPECT_EQ(Check({"--client", Path("pinned.exe")}).code, 1);  // not the pinned key
}

TEST_F(ToolTrust, SealPinsReadableKeysOnly) {
  ASSERT_EQ(RunArgs({"seal", "--public-key", Path("k1.pub"), "--public-key", Path("k2.pub"),
                     "--public-key", Path("k1.pub"), "--config", Path("config.ini"),
                     Path("client.exe"), Path("out.exe")})
                .code,
            0);
  const std::string pinned =
      "PublicKey=" + Read("k1.pub").substr(0, 88) + "|" + Read("k2.pub").substr(0, 88) + "\r\n";
  EXPECT_NE(RunArgs({"show", Path("out.exe")}).out.find(pinned), std::string::npos);

  Write("bad.pub", "BAAA\n");
  Write("bad.ini", "[UpdateInfo]\nPublicKey=" + Read("k1.pub").substr(0, 88) + "|nonsense\n");
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"--public-key", Path("bad.pub")},
                                             {"--public-key", Path("missing.pub")},
                                             {"--config", Path("bad.ini")}}) {
    std::vector<std::string> args = {"seal", "--config", Path("config.ini")};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {Path("client.exe"), Path("refused.exe")});
    const Result result = RunArgs(args);
    EXPECT_EQ(result.code, 1) << options.back();
    EXPECT_FALSE(result.err.empty());
  }
  EXPECT_FALSE(PathExists(Utf8ToUtf16(Path("refused.exe"))));
}

TEST_F(ToolTrust, ReadsTheBlockOfASignedClientWhateverThePadding) {
  for (std::size_t extra = 0; extra < 8; ++extra) {
    Write("client.exe", MinimalPe() + std::string(extra, '\x90'));
    ASSERT_EQ(
        RunArgs({"seal", "--config", Path("config.ini"), Path("client.exe"), Path("sealed.exe")})
            .code,
        0);
    const std::string sealed = Read("sealed.exe");
    Write("signed.exe", AddCertificateTable(sealed));
    const Result shown = RunArgs({"show", Path("signed.exe")});
    EXPECT_EQ(shown.code, 0) << extra << shown.err;
    EXPECT_NE(shown.out.find("SoftName=x"), std::string::npos);

    // Sealing the signed client drops the table, its directory entry and the old block, and
    // keeps the checksum true.
    const Result resealed =
        RunArgs({"seal", "--config", Path("config.ini"), Path("signed.exe"), Path("again.exe")});
    EXPECT_EQ(resealed.code, 0);
    EXPECT_NE(resealed.err.find("sign " + Path("again.exe") + " again"), std::string::npos);
    const std::string again = Read("again.exe");
    EXPECT_EQ(again.size(), sealed.size()) << extra;
    EXPECT_EQ(again.substr(0x58 + 144, 8), std::string(8, '\0'));
    MemoryByteView view(again);
    EXPECT_FALSE(FindTrailingCertificateTable(view));
    std::uint32_t checksum = 0;
    for (int i = 3; i >= 0; --i)
      checksum = checksum << 8 | static_cast<unsigned char>(again[0x98 + i]);
    EXPECT_EQ(checksum, PeChecksum(again, 0x98));
    EXPECT_EQ(RunArgs({"show", Path("again.exe")}).code, 0);
  }
}

#ifndef _WIN32
// The real thing: a client sealed, then signed by osslsigncode with a self-made certificate.
TEST_F(ToolTrust, ShowsAndResealsAClientSignedByOsslsigncode) {
  const std::string fixture = NativePath(FolderOf(GetOwnExePath()) + u"\\pe_fixtures\\en_app.exe");
  ASSERT_EQ(RunArgs({"seal", "--public-key", Path("k1.pub"), "--config", Path("config.ini"),
                     fixture, Path("sealed.exe")})
                .code,
            0);
  const std::string script =
      "cd '" + folder_ +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout c.key -out c.pem -days 2 "
      "-subj /CN=Publisher 2>/dev/null && osslsigncode sign -certs c.pem -key c.key "
      "-in sealed.exe -out signed.exe >/dev/null";
  ASSERT_EQ(std::system(script.c_str()), 0);
  const Result shown = RunArgs({"show", Path("signed.exe")});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out, RunArgs({"show", Path("sealed.exe")}).out);

  ASSERT_EQ(
      RunArgs({"seal", "--config", Path("config.ini"), Path("signed.exe"), Path("again.exe")}).code,
      0);
  const std::string verify = "osslsigncode verify -in '" + Path("again.exe") + "' >/dev/null 2>&1";
  EXPECT_NE(std::system(verify.c_str()), 0);  // no signature left to verify
  const std::string resign = "cd '" + folder_ +
                             "' && osslsigncode sign -certs c.pem -key c.key -in again.exe "
                             "-out again-signed.exe >/dev/null && osslsigncode verify -CAfile "
                             "c.pem -in again-signed.exe >/dev/null";
  EXPECT_EQ(std::system(resign.c_str()), 0);
  EXPECT_EQ(RunArgs({"show", Path("again-signed.exe")}).code, 0);
}
#endif

}  // namespace
}  // namespace sealupdate::tool
