/*
 * Signs product lists with Ed25519 through libsodium, using one of two development seeds chosen by
 * SigningKey. secret_key rebuilds the key pair from its seed on every call. sign_raw signs bytes
 * exactly as given. signature_text prefixes the build's signing context, signs the result, and
 * returns the key id followed by the Base64 signature.
 */
#include "devsite/list_signer.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <stdexcept>

#include <zv/build_settings.h>
#include <zv/dev_settings.h>

#include "base/base64.h"
#include "base/hex.h"

namespace zv::devsite {

namespace {

std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key(SigningKey key) {
  std::string_view hex = key == SigningKey::A ? dev::manifest_seed_a_hex : dev::manifest_seed_b_hex;
  std::optional<std::string> seed = base::hex_decode(hex);
  // The hex must decode to exactly crypto_sign_SEEDBYTES bytes. The same seed always yields the
  // same key pair, so each key signs the same way on every run.
  if (!seed || seed->size() != crypto_sign_SEEDBYTES) throw std::runtime_error("bad development seed");
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), reinterpret_cast<const unsigned char*>(seed->data()));
  return sk;
}

}  // namespace

std::string sign_raw(std::string_view message, SigningKey key) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  auto sk = secret_key(key);
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
  // The secret key is wiped before returning, so only the signature leaves the function.
  sodium_memzero(sk.data(), sk.size());
  return sig;
}

std::string signature_text(std::string_view body, SigningKey key) {
  std::string message(build::signing_context);
  message.append(body);
  std::string sig = sign_raw(message, key);
  std::string_view id = key == SigningKey::A ? build::manifest_key_id_a : build::manifest_key_id_b;
  return std::string(id) + " " + base::base64_encode(sig);
}

}  // namespace zv::devsite
