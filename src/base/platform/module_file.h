#pragma once
// Module files: shared libraries loaded at run time (LoadLibraryW and
// GetProcAddress on Windows, dlopen and dlsym elsewhere).

#include <filesystem>
#include <string>
#include <string_view>

// Marks a function of a module file as exported, so that symbol() finds it.
#if defined(_WIN32)
#define CENSHUO_MODULE_EXPORT __declspec(dllexport)
#else
#define CENSHUO_MODULE_EXPORT __attribute__((visibility("default")))
#endif

namespace censhuo::platform {

// The file name of a module file: the module's name and this system's
// extension (".dll", ".dylib", ".so").
std::string module_file_name(std::string_view module_name);

// The file of a system's shared library by its name and ABI version, as the
// system installs it: "libpq.so.5", "libpq.5.dylib", "libpq.dll".
std::string system_library_file_name(std::string_view library, int abi_version);

class ModuleFile {
public:
    ModuleFile() = default;
    ModuleFile(ModuleFile&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    ModuleFile& operator=(ModuleFile&& other) noexcept;
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;
    // Unloads the file unless it was kept.
    ~ModuleFile();

    // Loads the file (Chinese names included). On failure the result is not
    // loaded and *error holds the system's text (dlerror; on Windows the file's
    // name and FormatMessage's text for the error code).
    static ModuleFile load(const std::filesystem::path& file, std::string* error);

    bool loaded() const { return handle_ != nullptr; }
    // The address of an exported function or object; null when the module has
    // none of that name (then *error, when given, holds the system's text).
    void* symbol(const char* name, std::string* error = nullptr) const;
    template <class Fn>
    Fn function(const char* name, std::string* error = nullptr) const
    {
        return reinterpret_cast<Fn>(symbol(name, error));
    }
    // Keeps the file loaded for the rest of the process's life (entries that a
    // module registered stay callable); the object lets go of it.
    void keep_loaded() { handle_ = nullptr; }

private:
    void* handle_ = nullptr;
};

} // namespace censhuo::platform
