// sealupdate-tool run in-process: seal and show, keygen, sign and check.
#include <gtest/gtest.h>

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
#include "platform/codepage.h"
#include "platform/files.h"
#include "scratch.h"
#include "startup/seal_key.h"
#include "startup/sealed_block.h"
#include "startup/tea.h"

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

struct Result {
  int code;
  std::string out, err;
};

Result RunArgs(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = RunTool(args, out, err);
  return {code, out.str(), err.str()};
}

// A scratch folder of its own, keys, a document, a configuration and a client in it.
class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    Write("config.ini", "[UpdateInfo]\nSoftName=x\nUpdateURL=http://127.0.0.1/u.ini\n");
    Write("client.exe", MinimalPe());
  }
  std::string folder_ = NativePath(ScratchFolder());
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(WriteWholeFile(Utf8ToUtf16(Path(name)), bytes));
  }
  std::string Read(const std::string& name) const {
    return ReadWholeFile(Utf8ToUtf16(Path(name))).value_or("<missing>");
  }
  int Run(const std::vector<std::string>& args) { return RunArgs(args).code; }
  Result Seal(const std::string& client, const std::string& out,
              std::vector<std::string> extra = {}, const std::string& config = "config.ini") {
    extra.insert(extra.begin(), {"seal", "--config", Path(config)});
    extra.insert(extra.end(), {Path(client), Path(out)});
    return RunArgs(extra);
  }
  std::string SealedText(const std::string& file, const SealKey& key = BuildSealKey()) {
    const auto block = ReadSealedBlock(Utf8ToUtf16(Path(file)), kSealTailLength);
    const auto content = DecipherBytes(block, key.data());
    EXPECT_EQ(Read(file), Read("client.exe") + MakeSealedTrailer(block));
    return std::string(content.begin(), content.end());
  }
};

class ToolTrust : public Tool {
 protected:
  void SetUp() override {
    Tool::SetUp();
    ASSERT_EQ(Run({"keygen", Path("k1")}), 0);
    ASSERT_EQ(Run({"keygen", Path("k2")}), 0);
    Write("package.bin", "the package");
    Write("update.ini", kDocument);
  }
  std::string Pub(const std::string& name) const { return Read(name + ".pub").substr(0, 88); }
  std::string Hash() const { return HexEncode(Sha256Of("the package")->data(), 32); }
};

// The client's view: default key, code page 936 (the default of show), CR LF line ends, the
// image untouched; resealing replaces this key's block, one of another key stays in front.
TEST_F(Tool, SealsWhatTheClientCanReadAndReplacesItsOwnSeal) {
  Write("client.exe", "MZ" + std::string(3000, '\x90'));  // no PE checksum to keep true
  Write("config.ini", "\xEF\xBB\xBF[UpdateInfo]\nSoftName=智能软件\r\nUpdateMode=1\n");
  const Result sealed = Seal("client.exe", "out_中.exe", {"--codepage", "936"});
  ASSERT_EQ(sealed.code, 0) << sealed.err;
  EXPECT_EQ(sealed.err, "");
  const std::u16string expected = u"[UpdateInfo]\r\nSoftName=智能软件\r\nUpdateMode=1\r\n";
  EXPECT_EQ(SealedText("out_中.exe"), Utf16ToCodePage(expected, 936));
  EXPECT_EQ(RunArgs({"show", Path("out_中.exe")}).out, Utf16ToUtf8(expected));

  const std::string second = "[UpdateInfo]\r\nSoftName=B\r\n";  // in place: OUT is CLIENT
  Write("config.ini", second);
  ASSERT_EQ(Seal("out_中.exe", "out_中.exe").code, 0);
  EXPECT_EQ(SealedText("out_中.exe"), second);
  const std::string before = Read("out_中.exe");
  const std::string key = "00112233445566778899aabbccddeeff" + std::string(32, '7');
  ASSERT_EQ(Seal("out_中.exe", "out_中.exe", {"--key", key}).code, 0);
  EXPECT_EQ(Read("out_中.exe").substr(0, before.size()), before);
  const std::string upper = "00112233445566778899AABBCCDDEEFF" + std::string(32, '7');
  EXPECT_EQ(RunArgs({"show", "--key", upper, Path("out_中.exe")}).out, second);
}

TEST_F(Tool, SealAndShowFailuresAndUsageErrors) {
  Write("other.exe",
        "MZ" + std::string(3000, 'x') + MakeSealedTrailer(std::vector<std::uint8_t>(16, 1)));
  const auto seal = [&](const std::string& config, std::vector<std::string> options = {},
                        const std::string& client = "client.exe",
                        const std::string& out = "out.exe") {
    Write("config.ini", config);
    return Seal(client, out, options);
  };
  // Exit 1 names the fault: characters outside the code page by their line and code point,
  // wherever they stand; text that is no UTF-8 by its line; a wrong key; no block; no file.
  const std::pair<Result, std::string> failed[] = {
      {seal("[UpdateInfo]\nSoftName=x\nUpdateText=\xEF\xBD\x98\xF0\x9F\x98\x80\xEF\xBD\x98\n"),
       "line 3: character U+1F600 "},
      {seal("\n\n\xF0\x90\x80\x80"), "line 3: character U+10000 "},
      {seal("\n\n\xEF\xBF\xBF\n"), "line 3: character U+FFFF "},
      {seal("\n\xF4\x8F\xBF\xBF"), "line 2: character U+10FFFF "},
      {seal("[UpdateInfo]\n\xFF\nSoftName=\xD6\xD0\n"), "line 2"},
      {seal(""), "empty"},
      {seal("x", {}, "missing.exe"), "cannot read"},
      {seal("x", {}, "client.exe", "no-such-folder/out.exe"), "out.exe"},
      {seal("x", {"--codepage", "65535"}), "not available"},
      {RunArgs({"show", Path("other.exe")}), "does not decipher"},
      {RunArgs({"show", Path("client.exe")}), "carries no sealed configuration"},
      {RunArgs({"show", "-"}), "cannot read"},  // "-" is a file name
  };
  for (const auto& [r, named] : failed) {
    EXPECT_EQ(r.code, 1) << named;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
  }
  EXPECT_EQ(Read("out.exe"), "<missing>");
  // The same text is fine in a code page that holds it.
  EXPECT_EQ(seal("SoftName=\xF0\x9F\x98\x80", {"--codepage", "65001"}).code, 0);

  const std::string c = Path("config.ini"), in = Path("client.exe"), out = Path("out.exe");
  const std::vector<std::string> usage[] = {
      {},
      {"frobnicate"},
      {"seal", in, out},
      {"seal", "--config", c, in},
      {"seal", "--config", c, "--key", std::string(63, '0') + "g", in, out},
      {"seal", "--config", c, "--codepage", "0", in, out},
      {"seal", "--config", c, "--codepage", "65536", in, out},
      {"show", in, out},
      {"show", "--config", c, in},
      {"show", in, "--key"},
  };
  for (const auto& args : usage) {
    const Result r = RunArgs(args);
    EXPECT_EQ(r.code, 2) << (args.empty() ? "" : args.back());
    EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
  }
  for (const char* asking : {"--help", "-h", "help"}) {
    const Result help = RunArgs({asking});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--codepage"), std::string::npos) << asking;
  }
}

// keygen: an owner-only PKCS#8 key in the system's own framing, never written over a key or
// beside half a pair; the decoder refuses other keys and trailing bytes.
TEST_F(ToolTrust, KeygenWritesAPairOnceInTheSystemsFraming) {
  const std::string pem = Read("k1.key");
  const auto der = PrivateKeyDer(pem);
  ASSERT_TRUE(der);
  const auto key = DecodeP256Pkcs8(*der);
  ASSERT_TRUE(key && key->publicKey);
  EXPECT_EQ(Utf16ToUtf8(FormatPublicKey(*key->publicKey)) + "\n", Read("k1.pub"));
  EXPECT_EQ(EncodeP256Pkcs8(key->d, *key->publicKey), *der);
  EXPECT_EQ(PrivateKeyPem(*der), pem);
#ifndef _WIN32
  EXPECT_EQ(std::filesystem::status(Path("k1.key")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  Write("k3.pub", "");
  EXPECT_EQ(Run({"keygen", Path("k1")}) + Run({"keygen", Path("k3")}), 2);
  EXPECT_EQ(Read("k1.key"), pem);
  EXPECT_FALSE(PathExists(Utf8ToUtf16(Path("k3.key"))));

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

// The old digest, expiry and signature give way to new ones in the document's own line ends;
// CR LF ends the signed part; each key's line verifies; signing again in place changes nothing.
TEST_F(ToolTrust, SignWritesTheDigestReplacesTheSignatureAndVerifies) {
  ASSERT_EQ(Run({"sign", "--key", Path("k1.key"), "--key", Path("k2.key"), "--package",
                 Path("package.bin"), "--expires", "2", Path("update.ini"), Path("signed.ini")}),
            0);
  EXPECT_EQ(Read("update.ini"), kDocument);
  const std::string document = Read("signed.ini");
  const std::string body = document.substr(0, document.find("[Signature]"));
  EXPECT_EQ(body,
            "[UpdateInfo]\nVersion=1.1.0.0\nDownloadURL=http://example.com/dl/setup.bin\n"
            "ModifySuffix=.exe\nSize=11\nSHA256=" +
                Hash() + "\nExpires=" + body.substr(body.find("Expires=") + 8, 20) +
                "\n\n[Other]\nKey=1\r\n");
  EXPECT_EQ(document.find("P256=old"), std::string::npos);
  const std::int64_t expiry = std::time(nullptr) + 2 * 86400;
  for (const std::string key : {"k1", "k2"}) {
    const TrustAnchors one = ParsePublicKeys(Utf8ToUtf16(Pub(key)));
    EXPECT_TRUE(CheckUpdateDocument(document, one, expiry - 60).accepted()) << key;
    EXPECT_EQ(CheckUpdateDocument(document, one, expiry + 60).refusal, DocumentRefusal::kExpired);
  }
  ASSERT_EQ(Run({"sign", "--key", Path("k1.key"), Path("signed.ini")}), 0);
  const std::string again = Read("signed.ini");
  EXPECT_EQ(again.substr(0, again.find("[Signature]")), body);
  EXPECT_EQ(again.find("[Signature]", again.find("[Signature]") + 1), std::string::npos);
}

TEST_F(ToolTrust, SignRefusesWhatNoClientCouldUse) {
  Write("notes.txt", "no document here\n");
  Write("utf16.ini", "\xFF\xFE[\0U\0");
  Write("bad.key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  const std::string k1 = Path("k1.key"), doc = Path("update.ini");
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"sign", doc}, 2},
      {{"sign", "--key", k1, "--expires", "0", doc}, 2},
      {{"sign", "--key", k1, "--expires", "x", doc}, 2},
      {{"sign", "--key", k1, "a", "b", "c"}, 2},
      {{"sign", "--key", Path("missing.key"), doc}, 1},
      {{"sign", "--key", Path("bad.key"), doc}, 1},
      {{"sign", "--key", Path("k1.pub"), doc}, 1},
      {{"sign", "--key", k1, Path("notes.txt")}, 1},
      {{"sign", "--key", k1, Path("utf16.ini")}, 1},
      {{"sign", "--key", k1, "--package", Path("none"), doc}, 1},
      {{"sign", "--key", k1, doc}, 1},  // SHA256=00 is malformed
  };
  for (const auto& [args, code] : cases) EXPECT_EQ(Run(args), code) << args.back();
  EXPECT_EQ(Read("update.ini"), kDocument);
}

// What a pinned client would do: accepted, or refused for a changed package, a missing
// signature or a stranger's key; a client without pinned keys takes unsigned documents.
TEST_F(ToolTrust, CheckTellsTheClientsVerdict) {
  ASSERT_EQ(Seal("client.exe", "pinned.exe", {"--public-key", Path("k1.pub")}).code, 0);
  ASSERT_EQ(Seal("client.exe", "open.exe").code, 0);
  Write("other.bin", "the packagf");
  const auto sign = [&](const char* key) {
    return Run({"sign", "--key", Path(key), "--package", Path("package.bin"), Path("update.ini"),
                Path("signed.ini")});
  };
  ASSERT_EQ(sign("k1.key"), 0);
  const std::string main = NativePath(FolderOf(GetOwnExePath()) + u"\\pe_fixtures\\en_app.exe");
  const auto check = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"check", Path("signed.ini")});
    return RunArgs(extra);
  };
  const Result accepted =
      check({"--client", Path("pinned.exe"), "--package", Path("package.bin"), "--main", main});
  EXPECT_EQ(accepted.code, 0);
  EXPECT_EQ(accepted.out,
            "client: " + Path("pinned.exe") + ", 1 pinned key(s)\nversion: 1.1.0.0 advertised, " +
                "1.2.3.4 in " + main + ": no update\nsignature: valid, pinned key 1 of 1 (" +
                Pub("k1") + ")\nintegrity: Size 11, SHA256 " + Hash() +
                "\nexpires: not given\ndownload 1: http://example.com/dl/setup.bin -> "
                "Update\\setup.bin.exe\npackage: " +
                Path("package.bin") + ", 11 bytes, SHA256 " + Hash() +
                ": size matches, hash matches\nverdict: accepted\n");
  EXPECT_EQ(check({"--client", Path("pinned.exe"), "--package", Path("other.bin")}).code, 1);
  for (const std::string& client : {Path("missing.exe"), Path("client.exe")}) {
    EXPECT_EQ(check({"--client", client}).code, 2);  // unreadable, nothing sealed
  }
  EXPECT_EQ(check({"--bogus"}).code + Run({"check"}), 4);

  Write("signed.ini", Read("signed.ini").substr(0, Read("signed.ini").find("[Signature]")));
  const Result unsigned_ = check({"--client", Path("pinned.exe")});
  EXPECT_EQ(unsigned_.code, 1);
  EXPECT_NE(unsigned_.out.find("signature: missing"), std::string::npos);
  EXPECT_EQ(check({"--client", Path("open.exe")}).code + check({}).code, 0);
  ASSERT_EQ(sign("k2.key"), 0);
  EXPECT_EQ(check({"--client", Path("pinned.exe")}).code, 1);  // not the pinned key
}

TEST_F(ToolTrust, SealPinsReadableKeysOnly) {
  ASSERT_EQ(Seal("client.exe", "out.exe",
                 {"--public-key", Path("k1.pub"), "--public-key", Path("k2.pub"), "--public-key",
                  Path("k1.pub")})
                .code,
            0);
  const std::string pinned = "PublicKey=" + Pub("k1") + "|" + Pub("k2") + "\r\n";
  EXPECT_NE(RunArgs({"show", Path("out.exe")}).out.find(pinned), std::string::npos);

  Write("bad.pub", "BAAA\n");
  Write("bad.ini", "[UpdateInfo]\nPublicKey=" + Pub("k1") + "|nonsense\n");
  EXPECT_EQ(Seal("client.exe", "refused.exe", {"--public-key", Path("bad.pub")}).code, 1);
  EXPECT_EQ(Seal("client.exe", "refused.exe", {"--public-key", Path("missing.pub")}).code, 1);
  EXPECT_EQ(Seal("client.exe", "refused.exe", {}, "bad.ini").code, 1);
  EXPECT_FALSE(PathExists(Utf8ToUtf16(Path("refused.exe"))));
}

// Whatever zero bytes aligned the certificate table, the block is found in front of them;
// sealing a signed client drops the table, its directory entry and the old block, and keeps
// the checksum true.
TEST_F(ToolTrust, ReadsTheBlockOfASignedClientWhateverThePadding) {
  for (std::size_t extra = 0; extra < 8; ++extra) {
    Write("client.exe", MinimalPe() + std::string(extra, '\x90'));
    ASSERT_EQ(Seal("client.exe", "sealed.exe").code, 0);
    const std::string sealed = Read("sealed.exe");
    Write("signed.exe", AddCertificateTable(sealed));
    const Result shown = RunArgs({"show", Path("signed.exe")});
    EXPECT_NE(shown.out.find("SoftName=x"), std::string::npos) << extra << shown.err;

    const Result resealed = Seal("signed.exe", "again.exe");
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
  }
}

}  // namespace
}  // namespace sealupdate::tool
