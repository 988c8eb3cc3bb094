/*
 * Does the path, folder and file work through the wide Win32 API, turning UTF-8 names to UTF-16 on
 * the way in and values back on the way out. Calls that fill a buffer are repeated with a larger
 * one until the result fits. Failures to create, read or write become a FileError built from the
 * last error code, which has to be fetched before another call replaces it; lookups return an
 * empty path or nullopt instead.
 */
#include "base/platform/files.h"
#include "base/platform/windows_text.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace fs = std::filesystem;

namespace censhuo::platform {

using detail::from_wide;
using detail::system_error_text;
using detail::to_wide;

namespace {

// Asks with room for 256 characters and grows to the size the system reports. found tells an unset
// variable from one that is set but empty, since both return an empty string.
std::wstring wide_variable(const wchar_t* name, bool& found)
{
    found = false;
    std::wstring value(256, L'\0');
    for (;;) {
        // An empty value also returns 0, so a stale ERROR_ENVVAR_NOT_FOUND from an earlier call
        // would make it look unset.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            found = GetLastError() != ERROR_ENVVAR_NOT_FOUND;
            return {};
        }
        // On success n leaves out the terminating zero. A value of 300 characters gives 301 on the
        // first call, then 300 with a buffer of 301, which passes this test.
        if (n < value.size()) {
            value.resize(n);
            found = true;
            return value;
        }
        value.resize(n); // n includes the terminating zero here
    }
}

FileError file_error(const std::string& what, const fs::path& file, DWORD code)
{
    return FileError(what + " " + path_text(file) + ": " + system_error_text(code));
}

} // namespace

std::optional<std::string> environment_variable(std::string_view name)
{
    bool found = false;
    const std::wstring value = wide_variable(to_wide(name).c_str(), found);
    if (!found)
        return std::nullopt;
    return from_wide(value);
}

fs::path executable_path()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        // A result that fills the whole buffer means the path was cut short, so only a smaller n
        // is accepted. The buffer goes from 260 to 520 characters and so on.
        if (n < buffer.size()) {
            buffer.resize(n);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2); // a long path was cut short
    }
}

fs::path executable_dir() { return executable_path().parent_path(); }

fs::path module_path_of(const void* address)
{
    // The handle is only borrowed: with the reference count unchanged it must not be passed to
    // FreeLibrary.
    HMODULE handle = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &handle))
        return {};
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(handle, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

fs::path home_folder()
{
    bool found = false;
    std::wstring profile = wide_variable(L"USERPROFILE", found);
    if (found && !profile.empty())
        return fs::path(profile);
    bool drive_found = false, path_found = false;
    const std::wstring drive = wide_variable(L"HOMEDRIVE", drive_found);
    const std::wstring path = wide_variable(L"HOMEPATH", path_found);
    // HOMEPATH carries no drive, so the two are joined as text: "C:" and "\Users\a" give
    // "C:\Users\a".
    if (drive_found && path_found && !path.empty())
        return fs::path(drive + path);
    return fs::path(L"C:\\");
}

// Works from the deepest folder upwards: it calls itself for the parent until it meets an existing
// folder, then creates the missing ones on the way back.
void create_folders(const fs::path& folder)
{
    fs::path f = folder;
    if (!f.has_filename() && f.has_parent_path())
        f = f.parent_path(); // a trailing separator names the folder before it
    if (f.empty())
        return;
    const DWORD attributes = GetFileAttributesW(f.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    const fs::path parent = f.parent_path();
    // A root such as "C:\" is its own parent; without the comparison the recursion would not end
    // there.
    if (!parent.empty() && parent != f)
        create_folders(parent);
    if (!CreateDirectoryW(f.c_str(), nullptr)) {
        // Taken before the attribute query below, which can change the last error.
        const DWORD code = GetLastError();
        const DWORD now = GetFileAttributesW(f.c_str());
        if (code == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY))
            return; // made by someone else meanwhile
        throw file_error("无法创建文件夹", f, code);
    }
}

std::string read_file(const fs::path& file)
{
    // Full sharing lets the file be read while others have it open for writing, and does not stop
    // them from opening it meanwhile.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw file_error("无法读取文件", file, GetLastError());
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
            const DWORD code = GetLastError();
            CloseHandle(h);
            throw file_error("无法读取文件", file, code);
        }
        if (n == 0)
            break;
        content.append(buffer, n);
    }
    CloseHandle(h);
    return content;
}

void write_file_atomically(const fs::path& file, std::string_view bytes, Access)
{
    // The temporary file sits beside the target so that the rename stays on one
    // volume (a move across volumes would be a copy, not atomic).
    static std::atomic<unsigned> counter{0};
    fs::path tmp = file;
    // The process id keeps processes apart and the counter keeps calls within one apart, as in
    // "a.json.tmp1234_1". CREATE_NEW fails on a leftover of the same name instead of overwriting
    // it.
    tmp += L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw file_error("无法写入文件", file, GetLastError());
    std::size_t done = 0;
    DWORD code = ERROR_SUCCESS;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit length, so large content goes out in pieces of at most 1 GiB; 3
        // GiB takes at least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) {
            code = GetLastError();
            break;
        }
        done += written;
    }
    if (code == ERROR_SUCCESS && !FlushFileBuffers(h))
        code = GetLastError();
    // Must come before the move and the delete: the handle was opened without sharing and would
    // block both.
    CloseHandle(h);
    if (code == ERROR_SUCCESS &&
        !MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        code = GetLastError();
    if (code != ERROR_SUCCESS) {
        DeleteFileW(tmp.c_str());
        throw file_error("无法写入文件", file, code);
    }
}

std::optional<FileIdentity> file_identity(const fs::path& file)
{
    // Asking for no access rights is enough to query the identity, and the backup flag is what
    // allows a folder to be opened too.
    HANDLE h = CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    // The index is widened before the shift so that no bits are lost: high 1 and low 2 give
    // 0x100000002.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

} // namespace censhuo::platform
