// .x bytes made safe for the parser: a count in a damaged or hostile file must not
// make it reserve memory or loop out of all proportion to the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vistrello::xfile {

// Turns text or binary .x bytes into text the parser can read safely, at most maxOut
// bytes; false (with *error naming what and where) otherwise. The parser trusts the
// counts and indices it reads: it sizes its arrays from the counts and indexes them
// unchecked. The text produced here is written by us from what was read: it holds only
// frames, their matrices, meshes, their normals and texture coordinates, with every
// count matching the data that follows and every face index inside its list.
bool NormaliseX(std::span<const std::uint8_t> bytes, std::size_t maxOut, std::string* text,
                std::string* error);

// Compressed files ("tzip", "bzip": MSZIP blocks of deflate data) are inflated here,
// at most maxBytes in all, into a text or binary file of the same content, so that
// they go through the same checks. Other files are copied unchanged. False (with
// *error) when the compressed data is damaged or too large.
bool InflateX(std::span<const std::uint8_t> bytes, std::size_t maxBytes,
              std::vector<std::uint8_t>* out, std::string* error);

// True for the "tzip" and "bzip" formats.
bool IsCompressedX(std::span<const std::uint8_t> bytes);

}  // namespace vistrello::xfile
