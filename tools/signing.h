// Key generation and signing for the publisher: ECDSA P-256 with SHA-256, the private key kept
// as a PKCS#8 PEM file. OpenSSL's libcrypto natively (signing_openssl.cpp), CNG on Windows
// (signing_win.cpp); the client only ever verifies (platform/crypto.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto.h"

namespace sealupdate::tool {

struct KeyPair {
  std::string privatePem;  // PKCS#8, "-----BEGIN PRIVATE KEY-----"
  P256PublicKey publicKey;
};
// nullopt with `problem` set when the system could not make a key.
std::optional<KeyPair> GenerateP256Key(std::string& problem);

struct Signed {
  P256Signature signature;  // r || s
  P256PublicKey publicKey;  // of the key that signed
};
// Signs `message` with the P-256 private key in `privatePem` (PKCS#8 PEM). nullopt with
// `problem` set when the PEM is no P-256 private key or signing failed.
std::optional<Signed> SignP256(std::string_view privatePem, std::string_view message,
                               std::string& problem);

// Whether `key` is a point on P-256 (04 || X || Y, not the point at infinity): a pinned key
// that is not one makes the client refuse every document. libcrypto checks the curve equation
// natively; on Windows CNG checks it as it imports the key, which Wine's CNG does not do.
bool IsP256Point(const P256PublicKey& key);

}  // namespace sealupdate::tool
