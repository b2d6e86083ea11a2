#pragma once
// A minisign key pair made for a test, with the public key and signatures in the Base64 file
// forms that the update service uses.
#include <sodium.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace sarovel::test {

inline std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A minisign key pair made for the test, with files in the forms the update service uses.
struct SigningKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";

  SigningKey() {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    crypto_sign_keypair(pk, sk);
  }
  std::string public_key_file() const {
    std::string raw = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return b64("untrusted comment: minisign public key: 0807060504030201\n" + b64(raw) + "\n");
  }
  std::string sign(std::string_view data, bool prehashed = true, std::string comment = "timestamp:1700000000") const {
    std::string message(data);
    if (prehashed) {
      message.assign(crypto_generichash_BYTES_MAX, '\0');
      crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    std::string sig_s(reinterpret_cast<const char*>(sig), sizeof sig);
    std::string global_msg = sig_s + comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(),
                         sk);
    std::string file = "untrusted comment: signature from minisign secret key\n" +
                       b64((prehashed ? "ED" : "Ed") + key_id + sig_s) + "\ntrusted comment: " + comment + "\n" +
                       b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
    return b64(file);
  }
};

}  // namespace sarovel::test
