#include "base/platform/files.h"
#include "base/platform/module_file.h"
#include "base/platform/windows_text.h"

#include <windows.h>

namespace censhuo::platform {

std::string module_file_name(std::string_view module_name) { return std::string(module_name) + ".dll"; }

// Windows names a library's file without its ABI version.
std::string system_library_file_name(std::string_view library, int) { return std::string(library) + ".dll"; }

ModuleFile& ModuleFile::operator=(ModuleFile&& other) noexcept
{
    if (this != &other) {
        if (handle_)
            FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

ModuleFile::~ModuleFile()
{
    if (handle_)
        FreeLibrary(static_cast<HMODULE>(handle_));
}

ModuleFile ModuleFile::load(const std::filesystem::path& file, std::string* error)
{
    ModuleFile module;
    // No "cannot find the file" message box from the system: the caller reports it.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    if (!file.has_parent_path()) {
        // A system library by its name alone ("libpq.dll"): the system's own search.
        module.handle_ = LoadLibraryExW(file.c_str(), nullptr, 0);
    } else {
        // A module file: its own folder first for the libraries it needs. That
        // search needs a full path.
        std::error_code ec;
        const std::filesystem::path full = std::filesystem::absolute(file, ec);
        module.handle_ = LoadLibraryExW((ec ? file : full).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    const DWORD code = GetLastError();
    SetErrorMode(previous);
    if (!module.handle_ && error)
        *error = path_text(file) + ": " + detail::system_error_text(code);
    return module;
}

void* ModuleFile::symbol(const char* name, std::string* error) const
{
    if (!handle_)
        return nullptr;
    void* address = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
    if (!address && error)
        *error = std::string(name) + ": " + detail::system_error_text(GetLastError());
    return address;
}

} // namespace censhuo::platform
