// cipher.hpp: the keyed transform of the file layer: ChaCha20 whose keystream
// position is the byte offset in the file, so any transfer at any position
// enciphers and deciphers the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace krv {

struct CipherKey { uint8_t bytes[32]; };

// The key for a key string (BLAKE2b, 32 bytes).
CipherKey derive_key(const std::string& key_string);
// XORs n bytes lying at `offset` with the keystream of key and 8-byte nonce.
void keystream_xor(const CipherKey& key, const uint8_t* nonce, uint64_t offset, uint8_t* data, size_t n);

}  // namespace krv
