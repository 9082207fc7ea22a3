// Preparing the document's music files for playback: the player plays them
// from files, so embedded bytes are written to the temporary directory.
//
// A stored path comes from the document and may name anything; only its last
// component is used, reduced to a plain file name, and the file is created
// new (never over an existing file or through a link).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "document/archive.h"

namespace vistrello {

// The plain file name for a stored path: the text after the last "\" or "/",
// without NUL characters; "music" when that is empty, "." or "..".
ds_string MusicTempFileName(const ds_string& storedPath);

// Writes `bytes` to a new file in `directory` named `name`, or, when that
// name is taken, "stem (n).ext" for the first free n up to 99. Returns the
// path written, or nothing when no file could be created and written (a
// partly written file is removed).
std::optional<std::filesystem::path> WriteNewTempFile(const std::filesystem::path& directory,
                                                      const ds_string& name,
                                                      std::span<const std::uint8_t> bytes);

// The user's temporary directory: $TMPDIR, else the system's default.
std::filesystem::path UserTempDirectory();

// A stored path as a file-system path (UTF-8).
std::filesystem::path PathFromStored(const ds_string& storedPath);

}  // namespace vistrello
