#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kassa {

// Replaces `target` with `content` so that a reader sees either the old file or the new one,
// never a torn one: a temporary file in the same folder is written and flushed to disk, renamed
// over the target, and the folder is flushed. The folder and its parents are created when
// missing (with `dir_mode`). The new file gets exactly `file_mode`. On failure the temporary file
// is removed and the old file is left as it was.
std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view content,
                                      mode_t file_mode = 0644, mode_t dir_mode = 0755);

// Reads a whole file. Returns false when it cannot be opened or read.
bool read_whole_file(const std::filesystem::path& file, std::string& out);

// Reads a whole file into `out`; the error of the open or of a read otherwise (ENOENT when the
// file does not exist, EISDIR for a folder, EACCES, EIO, EMFILE...). `out` is left alone on error.
std::error_code read_file_text(const std::filesystem::path& file, std::string& out);

}  // namespace kassa
