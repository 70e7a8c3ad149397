// containers.hpp: the two FNT containers the host file layer unwraps, and the
// keyed transform of its files, for the tools that write such files.
//
// Compressed container:  "KRVC", uint32 LE payload length, the 8-byte magic
//   67 7A 21 1A 0D 0A FF 00, then from byte 16 one gzip member whose content
//   is uint64 LE payload length followed by the payload (the font file).
// Encrypted container:   the 8-byte magic "kv!" 1A 0D 0A FF 00, a 16-byte
//   check block (kCheckString enciphered with the file's key at offset 8),
//   then the font file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krv {

// Bytes 8..15 of a compressed container.
inline constexpr uint8_t kCompressedMagic[8] = {0x67, 0x7A, 0x21, 0x1A, 0x0D, 0x0A, 0xFF, 0x00};
// Bytes 0..3 of a compressed container.
inline constexpr char kCompressedTag[4] = {'K', 'R', 'V', 'C'};
// Where the gzip member of a compressed container begins.
inline constexpr size_t kCompressedHeaderSize = 16;
// Bytes 0..7 of an encrypted container.
inline constexpr uint8_t kEncryptedMagic[8] = {'k', 'v', '!', 0x1A, 0x0D, 0x0A, 0xFF, 0x00};
// The plaintext of an encrypted container's check block: 16 bytes, no NUL inside.
inline constexpr char kCheckString[17] = "krv check block!";
inline constexpr size_t kCheckSize = 16;
// The key string that an empty key stands for (a setting of the host; this is its default).
inline constexpr const char* kDefaultKeyString = "krv-default-key";
// The stream cipher's nonce (a setting of the host; this is its default).
inline constexpr size_t kNonceSize = 8;
inline constexpr char kDefaultNonce[kNonceSize + 1] = "krv-fnt1";

// The compressed container around `payload`.
std::vector<uint8_t> make_compressed_container(const std::vector<uint8_t>& font);
// Enciphers (or deciphers: the transform is its own inverse) n bytes that lie
// at byte `offset` of a file opened with `key`; an empty key means the default
// key string. The same transform the file layer applies to keyed transfers.
void encipher_at(const std::string& key, uint64_t offset, uint8_t* data, size_t n);
// The encrypted container around `font` for `key`.
std::vector<uint8_t> make_encrypted_container(const std::vector<uint8_t>& font, const std::string& key);

}  // namespace krv
