#pragma once
// Paths, folders and files as the operating system names them. Paths hold
// Chinese characters: on Windows every call goes through the wide (UTF-16) API,
// and UTF-8 text is converted at this boundary only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace censhuo::platform {

// Thrown by the file operations below; the text names the file and gives the
// system's own reason.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// UTF-8 text of a path (for console lines and messages) and the path of UTF-8 text.
std::string path_text(const std::filesystem::path& p);
std::filesystem::path path_from_utf8(std::string_view text);

// The value of an environment variable as UTF-8; nothing when it is unset.
// On Windows it is read through the wide API, so Chinese text survives.
std::optional<std::string> environment_variable(std::string_view name);

// The running program's file and its folder.
std::filesystem::path executable_path();
std::filesystem::path executable_dir();

// The file of the program or module file that holds the given code address
// (a function of that module); empty when the system cannot tell.
std::filesystem::path module_path_of(const void* address);

// The user's home folder: HOME (else the password database) on POSIX;
// USERPROFILE (else HOMEDRIVE + HOMEPATH) on Windows.
std::filesystem::path home_folder();

// Creates the folder and its missing parents; an existing folder is fine.
void create_folders(const std::filesystem::path& folder);

// The whole content of a file; throws FileError when it cannot be read.
std::string read_file(const std::filesystem::path& file);

enum class Access {
    owner_only, // POSIX mode 0600; on Windows the folder's inherited access applies
    usual,      // 0666 less the umask
};

// Replaces the file's whole content so that a reader sees either the old or the
// new content, never a mix: a temporary file beside it is written, flushed to
// disk, then renamed over the file (MoveFileExW on Windows). On failure the
// temporary file is removed, the old file is untouched and FileError is thrown.
void write_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                           Access access = Access::owner_only);

// What tells one file from another when its name stays the same: device and
// inode on POSIX, volume serial number and file index on Windows.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& file);

} // namespace censhuo::platform
