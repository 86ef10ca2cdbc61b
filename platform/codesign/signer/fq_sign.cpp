// The build's signing tool. It makes a test key pair at build time (the private key stays in
// the build tree and is never installed or committed), signs executables with it in the
// minisign format, and writes the anchor header the code-signing backend is compiled with.
//
//   fq_sign keygen [--force] PUBLIC_KEY_OUT SECRET_KEY_OUT
//   fq_sign sign SECRET_KEY FILE "identifier=<id> team=<team>"   writes FILE.minisig
//   fq_sign header PUBLIC_KEY HEADER_OUT
//
// keygen never replaces an existing key without --force: everything signed with the old key
// would stop verifying. Every failure is one line on standard error saying why, and a status
// other than 0 (64 for a wrong command line).

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/codesign/minisign.h"

namespace {

constexpr const char* usage =
    "usage: fq_sign keygen [--force] PUB KEY | sign KEY FILE COMMENT | header PUB HEADER";

// The one line of a failure; answers the exit status.
int fail(const std::string& why) {
  std::fprintf(stderr, "fq_sign: %s\n", why.c_str());
  return 1;
}

std::string reason() { return std::strerror(errno); }

std::string toBase64(const std::vector<uint8_t>& bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The whole file; none with errno set when it cannot be read.
std::optional<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) content.append(chunk, static_cast<size_t>(got));
  }
  const int error = errno;
  ::close(fd);
  errno = error;
  if (got < 0) return std::nullopt;
  return content;
}

// Writes a new file beside the path and renames it into place; false with errno set.
bool writeFile(const std::string& path, const std::string& text, mode_t mode) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const ssize_t written = ::write(fd, text.data(), text.size());
  const int error = written < 0 ? errno : ENOSPC;
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    ::unlink(temporary.c_str());
    errno = error;
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int renameError = errno;
    ::unlink(temporary.c_str());
    errno = renameError;
    return false;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

int keygen(const std::string& publicPath, const std::string& secretPath, bool force) {
  for (const auto& path : {publicPath, secretPath}) {
    if (!force && exists(path)) {
      return fail(path + " exists; pass --force to replace the key pair (what it signed will no longer verify)");
    }
  }
  std::vector<uint8_t> keyId(8), publicKey(crypto_sign_PUBLICKEYBYTES), secretKey(crypto_sign_SECRETKEYBYTES);
  randombytes_buf(keyId.data(), keyId.size());
  crypto_sign_keypair(publicKey.data(), secretKey.data());

  std::vector<uint8_t> publicBlob{'E', 'd'};
  publicBlob.insert(publicBlob.end(), keyId.begin(), keyId.end());
  publicBlob.insert(publicBlob.end(), publicKey.begin(), publicKey.end());
  std::vector<uint8_t> secretBlob(keyId);
  secretBlob.insert(secretBlob.end(), secretKey.begin(), secretKey.end());
  sodium_memzero(secretKey.data(), secretKey.size());

  const bool secretWritten = writeFile(
      secretPath, "untrusted comment: FernQuill build-time test key, never distributed\n" + toBase64(secretBlob) + "\n",
      0600);
  sodium_memzero(secretBlob.data(), secretBlob.size());
  if (!secretWritten) return fail("cannot write " + secretPath + ": " + reason());
  if (!writeFile(publicPath, "untrusted comment: FernQuill build-time test public key\n" + toBase64(publicBlob) + "\n",
                 0644)) {
    return fail("cannot write " + publicPath + ": " + reason());
  }
  return 0;
}

int sign(const std::string& secretPath, const std::string& filePath, const std::string& trustedComment) {
  const auto secretText = readFile(secretPath);
  if (!secretText) return fail("cannot read the secret key " + secretPath + ": " + reason());
  const auto lineStart = secretText->find('\n');
  std::string line = lineStart == std::string::npos ? "" : secretText->substr(lineStart + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::vector<uint8_t> secretBlob(line.size());
  size_t length = 0;
  if (line.empty() ||
      sodium_base642bin(secretBlob.data(), secretBlob.size(), line.data(), line.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != 8 + crypto_sign_SECRETKEYBYTES) {
    sodium_memzero(secretBlob.data(), secretBlob.size());
    return fail("not a secret key made by fq_sign keygen: " + secretPath);
  }
  const uint8_t* keyId = secretBlob.data();
  const uint8_t* secretKey = secretBlob.data() + 8;

  const int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const std::string why = reason();
    sodium_memzero(secretBlob.data(), secretBlob.size());
    return fail("cannot read " + filePath + ": " + why);
  }
  const auto hash = platform::codesign::minisign::hashFile(fd);
  const std::string why = reason();
  ::close(fd);
  if (!hash) {
    sodium_memzero(secretBlob.data(), secretBlob.size());
    return fail("cannot read " + filePath + ": " + why);
  }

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
  const std::string signaturePath = filePath + ".minisig";
  if (!writeFile(signaturePath, text, 0644)) return fail("cannot write " + signaturePath + ": " + reason());
  return 0;
}

int header(const std::string& publicPath, const std::string& headerPath) {
  const auto text = readFile(publicPath);
  if (!text) return fail("cannot read the public key " + publicPath + ": " + reason());
  if (!platform::codesign::minisign::parsePublicKey(*text)) return fail("not a minisign public key: " + publicPath);
  std::string keyLine = text->substr(0, text->find_last_not_of("\r\n") + 1);
  keyLine = keyLine.substr(keyLine.find_last_of('\n') + 1);
  if (!writeFile(headerPath,
                 "#pragma once\n// Generated by fq_sign: the anchor public key this build trusts.\n"
                 "inline constexpr const char* anchorPublicKey = \"" + keyLine + "\";\n",
                 0644)) {
    return fail("cannot write " + headerPath + ": " + reason());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool force = args.size() == 4 && args[0] == "keygen" && args[1] == "--force";
  if (force) args.erase(args.begin() + 1);
  const bool known = (args.size() == 3 && (args[0] == "keygen" || args[0] == "header")) ||
                     (args.size() == 4 && args[0] == "sign");
  if (!known) {
    std::fprintf(stderr, "%s\n", usage);
    return 64;
  }
  if (sodium_init() < 0) return fail("libsodium cannot be initialised");
  if (args[0] == "keygen") return keygen(args[1], args[2], force);
  if (args[0] == "sign") return sign(args[1], args[2], args[3]);
  return header(args[1], args[2]);
}
