/*
 * Does the path, folder and file work through POSIX calls, with std::filesystem where that
 * suffices. Failed creating, reading or writing becomes a FileError with strerror's text, while
 * lookups answer failure with an empty path, nullopt or a fallback folder. The atomic write goes
 * from temporary file to flush to rename, and the rename happens only if every step before it
 * succeeded.
 */
#include "base/platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace censhuo::platform {

namespace {

FileError file_error(const std::string& what, const fs::path& file, int err)
{
    return FileError(what + " " + path_text(file) + ": " + std::strerror(err));
}

// The folder's own entry is flushed too, so that the rename survives a power cut.
void sync_folder(const fs::path& folder)
{
    // A bare name such as "a.txt" has an empty parent path, which stands for the current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::optional<std::string> environment_variable(std::string_view name)
{
    // getenv needs a terminated string, which a view does not promise. A variable set to nothing
    // gives an empty string, not nullopt.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v)
        return std::nullopt;
    return std::string(v);
}

fs::path executable_path()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

fs::path executable_dir()
{
    const fs::path exe = executable_path();
    // When the link cannot be read, the current folder stands in, or an empty path if that fails
    // too.
    if (exe.empty()) {
        std::error_code ec;
        return fs::current_path(ec);
    }
    return exe.parent_path();
}

fs::path module_path_of(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return {};
    std::error_code ec;
    const fs::path p = fs::absolute(fs::path(info.dli_fname), ec);
    return ec ? fs::path(info.dli_fname) : p;
}

fs::path home_folder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home);
    // sysconf gives -1 when it has no limit to report, hence the fallback size. The strings of
    // entry lie in buffer, so the path is copied out before it goes.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return fs::path(found->pw_dir);
    return fs::path("/");
}

void create_folders(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    // An error counts only if no folder is there afterwards.
    if (ec && !fs::is_directory(folder))
        throw FileError("无法创建文件夹 " + path_text(folder) + ": " + std::strerror(ec.value()));
}

std::string read_file(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw file_error("无法读取文件", file, errno);
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            throw file_error("无法读取文件", file, err);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

void write_file_atomically(const fs::path& file, std::string_view bytes, Access access)
{
    // A unique temporary file beside the target: the rename stays on one file system.
    std::string tmp = file.native() + ".tmpXXXXXX";
    // mkstemp writes the chosen name over the X's in tmp, so the rename and unlink below use the
    // real one.
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        throw file_error("无法写入文件", file, errno);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    int err = 0;
    // mkstemp makes the file 0600; "usual" files get what open() would give them.
    if (access == Access::usual) {
        // The umask can be read only by setting it, so it is put back at once. A mask of 022 turns
        // 0666 into 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd, 0666 & ~mask) != 0)
            err = errno;
    }
    std::size_t done = 0;
    while (!err && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        else
            done += static_cast<std::size_t>(n);
    }
    if (!err && ::fsync(fd) != 0)
        err = errno;
    // Closes even after a failure, but the first error is the one reported.
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::rename(tmp.c_str(), file.c_str()) != 0)
        err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        throw file_error("无法写入文件", file, err);
    }
    // The new content is already in place, so a failed folder flush is not reported.
    sync_folder(file.parent_path());
}

std::optional<FileIdentity> file_identity(const fs::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace censhuo::platform
