#include "pkcs8.h"

#include <algorithm>

#include "base/encoding.h"

namespace sealupdate::tool {
namespace {

constexpr std::string_view kBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END PRIVATE KEY-----";
constexpr std::uint8_t kEcPublicKey[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr std::uint8_t kP256[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

using Bytes = std::vector<std::uint8_t>;

Bytes Tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const std::size_t n = content.size();  // under 64 KiB here
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Reads DER elements one after another from a byte range.
class Reader {
 public:
  Reader(const std::uint8_t* begin, const std::uint8_t* end) : at_(begin), end_(end) {}
  bool Done() const { return at_ == end_; }
  std::uint8_t PeekTag() const { return Done() ? 0 : *at_; }
  // The content of the next element if it carries `tag`.
  std::optional<Reader> Next(std::uint8_t tag) {
    if (end_ - at_ < 2 || at_[0] != tag) return std::nullopt;
    const std::uint8_t* p = at_ + 2;
    std::size_t length = at_[1];
    if (length >= 0x80) {
      const std::size_t bytes = length - 0x80;
      if (bytes < 1 || bytes > 2 || static_cast<std::size_t>(end_ - p) < bytes) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | *p++;
    }
    if (static_cast<std::size_t>(end_ - p) < length) return std::nullopt;
    at_ = p + length;
    return Reader(p, p + length);
  }
  bool Is(const std::uint8_t* bytes, std::size_t size) const {
    return static_cast<std::size_t>(end_ - at_) == size && std::equal(at_, end_, bytes);
  }
  const std::uint8_t* begin() const { return at_; }
  std::size_t size() const { return static_cast<std::size_t>(end_ - at_); }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

}  // namespace

Bytes EncodeP256Pkcs8(const P256Scalar& d, const P256PublicKey& publicKey) {
  Bytes point{0x00};  // BIT STRING: no unused bits
  point.insert(point.end(), publicKey.begin(), publicKey.end());
  const Bytes ecPrivateKey = Tlv(
      0x30,
      Join({Tlv(0x02, {0x01}), Tlv(0x04, Bytes(d.begin(), d.end())), Tlv(0xA1, Tlv(0x03, point))}));
  const Bytes algorithm = Tlv(0x30, Join({Bytes(std::begin(kEcPublicKey), std::end(kEcPublicKey)),
                                          Bytes(std::begin(kP256), std::end(kP256))}));
  return Tlv(0x30, Join({Tlv(0x02, {0x00}), algorithm, Tlv(0x04, ecPrivateKey)}));
}

std::optional<P256PrivateKey> DecodeP256Pkcs8(const Bytes& der) {
  Reader whole(der.data(), der.data() + der.size());
  auto info = whole.Next(0x30);
  if (!info || !whole.Done()) return std::nullopt;
  const std::uint8_t zero[] = {0x00}, one[] = {0x01};
  auto version = info->Next(0x02);
  auto algorithm = info->Next(0x30);
  auto wrapped = info->Next(0x04);
  if (!version || !version->Is(zero, 1) || !algorithm || !wrapped) return std::nullopt;
  const std::size_t oidSize = sizeof kEcPublicKey;
  if (algorithm->size() != oidSize + sizeof kP256 ||
      !std::equal(kEcPublicKey, kEcPublicKey + oidSize, algorithm->begin()) ||
      !std::equal(kP256, kP256 + sizeof kP256, algorithm->begin() + oidSize)) {
    return std::nullopt;
  }
  auto ecPrivateKey = wrapped->Next(0x30);
  if (!ecPrivateKey || !wrapped->Done()) return std::nullopt;
  auto ecVersion = ecPrivateKey->Next(0x02);
  auto scalar = ecPrivateKey->Next(0x04);
  if (!ecVersion || !ecVersion->Is(one, 1) || !scalar || scalar->size() != 32) return std::nullopt;
  P256PrivateKey key;
  std::copy(scalar->begin(), scalar->begin() + 32, key.d.begin());
  if (ecPrivateKey->PeekTag() == 0xA0) {
    auto curve = ecPrivateKey->Next(0xA0);
    if (!curve || !curve->Is(kP256, sizeof kP256)) return std::nullopt;
  }
  if (ecPrivateKey->PeekTag() == 0xA1) {
    auto tagged = ecPrivateKey->Next(0xA1);
    auto bits = tagged ? tagged->Next(0x03) : std::nullopt;
    if (!bits || !tagged->Done() || bits->size() != 66 || bits->begin()[0] != 0 ||
        bits->begin()[1] != 0x04) {
      return std::nullopt;
    }
    P256PublicKey point;
    std::copy(bits->begin() + 1, bits->begin() + 66, point.begin());
    key.publicKey = point;
  }
  if (!ecPrivateKey->Done() || !info->Done()) return std::nullopt;
  return key;
}

std::string PrivateKeyPem(const Bytes& der) {
  const std::string text = Base64Encode(der.data(), der.size());
  std::string pem = std::string(kBegin) + "\n";
  for (std::size_t at = 0; at < text.size(); at += 64) pem += text.substr(at, 64) + "\n";
  return pem + std::string(kEnd) + "\n";
}

std::optional<Bytes> PrivateKeyDer(std::string_view pem) {
  const std::size_t begin = pem.find(kBegin);
  const std::size_t end = pem.find(kEnd, begin == std::string_view::npos ? 0 : begin);
  if (begin == std::string_view::npos || end == std::string_view::npos) return std::nullopt;
  std::string text;
  for (const char c : pem.substr(begin + kBegin.size(), end - begin - kBegin.size())) {
    if (c != '\r' && c != '\n') text += c;
  }
  return Base64Decode(text);
}

}  // namespace sealupdate::tool
