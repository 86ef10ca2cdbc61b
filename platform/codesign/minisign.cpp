#include "platform/codesign/minisign.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform::codesign::minisign {
namespace {

std::optional<std::vector<uint8_t>> fromBase64(std::string_view text) {
  std::vector<uint8_t> bytes(text.size());
  size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::optional<PublicKey> parsePublicKey(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  auto lines = linesOf(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) return std::nullopt;
  const auto bytes = fromBase64(lines.back());
  if (!bytes || bytes->size() != 2 + 8 + 32 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::memcpy(key.keyId.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::optional<Signature> parseSignature(std::string_view signatureText) {
  if (sodium_init() < 0) return std::nullopt;
  const auto lines = linesOf(signatureText);
  constexpr std::string_view trustedPrefix = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trustedPrefix)) {
    return std::nullopt;
  }
  const auto signature = fromBase64(lines[1]);
  const auto globalSignature = fromBase64(lines[3]);
  if (!signature || signature->size() != 2 + 8 + 64 || (*signature)[0] != 'E' || (*signature)[1] != 'D' ||
      !globalSignature || globalSignature->size() != 64) {
    return std::nullopt;
  }
  Signature parsed;
  std::memcpy(parsed.keyId.data(), signature->data() + 2, 8);
  std::memcpy(parsed.fileSignature.data(), signature->data() + 10, 64);
  parsed.trustedComment = lines[2].substr(trustedPrefix.size());
  std::memcpy(parsed.globalSignature.data(), globalSignature->data(), 64);
  return parsed;
}

std::optional<std::string> verify(const Signature& signature, const std::array<uint8_t, 64>& fileHash,
                                  const PublicKey& key) {
  if (sodium_init() < 0 || signature.keyId != key.keyId) return std::nullopt;
  if (crypto_sign_verify_detached(signature.fileSignature.data(), fileHash.data(), fileHash.size(), key.key.data()) !=
      0) {
    return std::nullopt;
  }
  std::vector<uint8_t> signed_(signature.fileSignature.begin(), signature.fileSignature.end());
  signed_.insert(signed_.end(), signature.trustedComment.begin(), signature.trustedComment.end());
  if (crypto_sign_verify_detached(signature.globalSignature.data(), signed_.data(), signed_.size(), key.key.data()) !=
      0) {
    return std::nullopt;
  }
  return signature.trustedComment;
}

std::optional<std::string> verify(std::string_view signatureText, const std::array<uint8_t, 64>& fileHash,
                                  const PublicKey& key) {
  const auto signature = parseSignature(signatureText);
  if (!signature) return std::nullopt;
  return verify(*signature, fileHash, key);
}

std::optional<std::array<uint8_t, 64>> hashFile(int fd, uint64_t limit) {
  if (sodium_init() < 0) return std::nullopt;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<uint8_t> chunk(1 << 16);
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    offset += got;
    if (static_cast<uint64_t>(offset) > limit) return std::nullopt;
    crypto_generichash_update(&state, chunk.data(), static_cast<size_t>(got));
  }
  std::array<uint8_t, 64> hash;
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

}  // namespace platform::codesign::minisign
