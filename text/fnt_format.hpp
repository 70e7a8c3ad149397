// fnt_format.hpp: the magic strings of FNT fonts and of their two containers.
// The loader compares them as NUL-terminated strings, so each is written
// without its trailing 00 byte.
#pragma once

namespace text2d {

constexpr char kFntClassicMagic[] = "fnt\x1a\x0d\x0a";  // 8-bit with a 6-bit palette
constexpr char kFnt8Magic[] = "fnt\x1a\x0d\x08";
constexpr char kFnt16Magic[] = "fnt\x1a\x0d\x16";
constexpr char kFnt32Magic[] = "fnt\x1a\x0d\x32";

constexpr char kGzMagic[] = "gz!\x1a\x0d\x0a\xff";  // compressed container, at byte 8
constexpr char kKvMagic[] = "kv!\x1a\x0d\x0a\xff";  // encrypted container, at byte 0

// The 16 bytes an encrypted container's check block decrypts to with the
// empty key; a constant of the container format shared with its writers.
constexpr char kContainerCheck[] = "krv check block!";

}  // namespace text2d
