#pragma once
// Files are replaced atomically: the content goes to a temporary file beside the
// target, which takes the target's place only once it is complete, so a failed
// write never leaves a damaged file. Files that hold a password (or may) are
// written readable and writable by the user alone.

#include <QString>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace censhuo {

// A file name as Qt takes it (UTF-8 on every system).
QString qt_path(const std::filesystem::path& file);

// A failed write; what() is the system's text.
struct FileWriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class FileAccess {
    usual,      // the permissions the system gives a new file
    owner_only, // read and write for the user alone (0600), whatever an earlier file had
};

// Hands `produce` a function that appends bytes to the new content; the file is
// replaced when `produce` returns. A throw from `produce` (or a failed write)
// leaves the old file as it was and passes on (FileWriteError for the write).
void write_file_atomically(const std::filesystem::path& file, FileAccess access,
                           const std::function<void(const std::function<void(std::string_view)>& append)>& produce);
void write_file_atomically(const std::filesystem::path& file, FileAccess access, std::string_view content);

} // namespace censhuo
