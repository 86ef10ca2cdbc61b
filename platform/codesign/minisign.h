#pragma once
// Minisign-format keys and detached signatures, prehashed form only ("ED": the signature is
// over the BLAKE2b-512 hash of the file; the global signature is over the signature followed
// by the trusted comment). The legacy form "Ed", a signature over the whole file, is refused.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::codesign::minisign {

struct PublicKey {
  std::array<uint8_t, 8> keyId{};
  std::array<uint8_t, 32> key{};
};

// The key line of a minisign public key file (or the whole file: the key is its last line).
std::optional<PublicKey> parsePublicKey(std::string_view text);

// A signature file taken apart. Parsing checks its form only; nothing is verified yet, so a
// reader can refuse a signature by another key before it hashes anything.
struct Signature {
  std::array<uint8_t, 8> keyId{};
  std::array<uint8_t, 64> fileSignature{};  // over the file's hash
  std::string trustedComment;               // without "trusted comment: "
  std::array<uint8_t, 64> globalSignature{};  // over fileSignature followed by trustedComment
};

std::optional<Signature> parseSignature(std::string_view signatureText);

// Checks a signature against the file's BLAKE2b-512 hash and the key. Returns the trusted
// comment when the key ids match and both signatures hold.
std::optional<std::string> verify(const Signature& signature, const std::array<uint8_t, 64>& fileHash,
                                  const PublicKey& key);
// The same for a signature file's text.
std::optional<std::string> verify(std::string_view signatureText, const std::array<uint8_t, 64>& fileHash,
                                  const PublicKey& key);

// The BLAKE2b-512 hash of everything readable from the descriptor, from its start; none when
// reading fails or more than `limit` bytes are there.
std::optional<std::array<uint8_t, 64>> hashFile(int fd, uint64_t limit = UINT64_MAX);

}  // namespace platform::codesign::minisign
