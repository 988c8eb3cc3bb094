/*
 * Loads shared libraries with dlopen and looks up their symbols with dlsym. Each loaded ModuleFile
 * owns one handle, which moves between objects and is closed by the last holder unless it was let
 * go. dlerror is cleared before each load or lookup, so that the text read afterwards belongs to
 * that call.
 */
#include "base/platform/module_file.h"

#include <dlfcn.h>

namespace censhuo::platform {

std::string module_file_name(std::string_view module_name)
{
#if defined(__APPLE__)
    return std::string(module_name) + ".dylib";
#else
    return std::string(module_name) + ".so";
#endif
}

std::string system_library_file_name(std::string_view library, int abi_version)
{
#if defined(__APPLE__)
    return std::string(library) + "." + std::to_string(abi_version) + ".dylib";
#else
    return std::string(library) + ".so." + std::to_string(abi_version);
#endif
}

ModuleFile& ModuleFile::operator=(ModuleFile&& other) noexcept
{
    // Without this test a self-move would close the library and lose the handle.
    if (this != &other) {
        if (handle_)
            ::dlclose(handle_);
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

ModuleFile::~ModuleFile()
{
    // Null after a move or keep_loaded, so nothing is unloaded then.
    if (handle_)
        ::dlclose(handle_);
}

ModuleFile ModuleFile::load(const std::filesystem::path& file, std::string* error)
{
    ModuleFile module;
    ::dlerror(); // forget an older failure
    // RTLD_LOCAL: two module files may define the same internal names.
    module.handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module.handle_ && error) {
        const char* text = ::dlerror();
        *error = text ? text : "dlopen failed";
    }
    return module;
}

void* ModuleFile::symbol(const char* name, std::string* error) const
{
    // An object that is not loaded returns null and leaves *error as it was.
    if (!handle_)
        return nullptr;
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    if (!address && error) {
        const char* text = ::dlerror();
        *error = text ? text : std::string("undefined symbol: ") + name;
    }
    return address;
}

} // namespace censhuo::platform
