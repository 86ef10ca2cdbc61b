// The build's signing tool. It makes a test key pair at build time (the private key stays in
// the build tree and is never installed or committed), signs executables with it in the
// minisign format, and writes the anchor header the code-signing backend is compiled with.
//
//   fq_sign keygen PUBLIC_KEY_OUT SECRET_KEY_OUT
//   fq_sign sign SECRET_KEY FILE "identifier=<id> team=<team>"   writes FILE.minisig
//   fq_sign header PUBLIC_KEY HEADER_OUT

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codesign/minisign.h"

namespace {

std::string toBase64(const std::vector<uint8_t>& bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool writeFile(const std::string& path, const std::string& text, mode_t mode) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

int keygen(const std::string& publicPath, const std::string& secretPath) {
  std::vector<uint8_t> keyId(8), publicKey(crypto_sign_PUBLICKEYBYTES), secretKey(crypto_sign_SECRETKEYBYTES);
  randombytes_buf(keyId.data(), keyId.size());
  crypto_sign_keypair(publicKey.data(), secretKey.data());

  std::vector<uint8_t> publicBlob{'E', 'd'};
  publicBlob.insert(publicBlob.end(), keyId.begin(), keyId.end());
  publicBlob.insert(publicBlob.end(), publicKey.begin(), publicKey.end());
  std::vector<uint8_t> secretBlob(keyId);
  secretBlob.insert(secretBlob.end(), secretKey.begin(), secretKey.end());
  sodium_memzero(secretKey.data(), secretKey.size());

  const bool ok = writeFile(secretPath, "untrusted comment: FernQuill build-time test key, never distributed\n" +
                                            toBase64(secretBlob) + "\n", 0600) &&
                  writeFile(publicPath, "untrusted comment: FernQuill build-time test public key\n" +
                                            toBase64(publicBlob) + "\n", 0644);
  sodium_memzero(secretBlob.data(), secretBlob.size());
  return ok ? 0 : 1;
}

int sign(const std::string& secretPath, const std::string& filePath, const std::string& trustedComment) {
  const std::string secretText = readFile(secretPath);
  const auto lineStart = secretText.find('\n');
  if (lineStart == std::string::npos) return 1;
  std::string line = secretText.substr(lineStart + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::vector<uint8_t> secretBlob(line.size());
  size_t length = 0;
  if (sodium_base642bin(secretBlob.data(), secretBlob.size(), line.data(), line.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != 8 + crypto_sign_SECRETKEYBYTES) {
    return 1;
  }
  const uint8_t* keyId = secretBlob.data();
  const uint8_t* secretKey = secretBlob.data() + 8;

  const int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  const auto hash = platform::codesign::minisign::hashFile(fd);
  ::close(fd);
  if (!hash) return 1;

  std::vector<uint8_t> signature(crypto_sign_BYTES);
  crypto_sign_detached(signature.data(), nullptr, hash->data(), hash->size(), secretKey);
  std::vector<uint8_t> global(signature);
  global.insert(global.end(), trustedComment.begin(), trustedComment.end());
  std::vector<uint8_t> globalSignature(crypto_sign_BYTES);
  crypto_sign_detached(globalSignature.data(), nullptr, global.data(), global.size(), secretKey);
  std::vector<uint8_t> signatureBlob{'E', 'D'};
  signatureBlob.insert(signatureBlob.end(), keyId, keyId + 8);
  sodium_memzero(secretBlob.data(), secretBlob.size());
  signatureBlob.insert(signatureBlob.end(), signature.begin(), signature.end());
  const std::string text = "untrusted comment: signature from the FernQuill build\n" + toBase64(signatureBlob) +
                           "\ntrusted comment: " + trustedComment + "\n" + toBase64(globalSignature) + "\n";
  return writeFile(filePath + ".minisig", text, 0644) ? 0 : 1;
}

int header(const std::string& publicPath, const std::string& headerPath) {
  const std::string text = readFile(publicPath);
  if (!platform::codesign::minisign::parsePublicKey(text)) {
    std::cerr << "fq_sign: not a minisign public key: " << publicPath << "\n";
    return 1;
  }
  std::string keyLine = text.substr(0, text.find_last_not_of("\r\n") + 1);
  keyLine = keyLine.substr(keyLine.find_last_of('\n') + 1);
  return writeFile(headerPath,
                   "#pragma once\n// Generated by fq_sign: the anchor public key this build trusts.\n"
                   "inline constexpr const char* anchorPublicKey = \"" + keyLine + "\";\n", 0644)
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "keygen") return keygen(args[1], args[2]);
  if (args.size() == 4 && args[0] == "sign") return sign(args[1], args[2], args[3]);
  if (args.size() == 3 && args[0] == "header") return header(args[1], args[2]);
  std::cerr << "usage: fq_sign keygen PUB KEY | sign KEY FILE COMMENT | header PUB HEADER\n";
  return 64;
}
