#pragma once
// A system library loaded at its first use instead of with the program: a
// library that every program maps at start costs its symbol tables and some code
// in memory even when the program never calls it (the desktop program at rest
// needs neither its history database nor the password store's cipher).

#include "base/platform/module_file.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace censhuo::platform {

// The library could not be loaded (symbol() empty), or lacks a function.
class SystemLibraryError : public std::runtime_error {
public:
    SystemLibraryError(std::string file, std::string symbol, std::string detail)
        : std::runtime_error(symbol.empty() ? "无法加载 " + file + ": " + detail : file + " 缺少 " + symbol),
          file_(std::move(file)), symbol_(std::move(symbol)), detail_(std::move(detail))
    {
    }
    const std::string& file() const { return file_; }
    const std::string& symbol() const { return symbol_; }
    const std::string& detail() const { return detail_; }

private:
    std::string file_;
    std::string symbol_;
    std::string detail_;
};

class SystemLibrary {
public:
    // Loads the library by its name and ABI version ("libpq", 5) for the rest of
    // the process's life; throws SystemLibraryError when it cannot.
    SystemLibrary(std::string_view library, int abi_version) : file_name_(system_library_file_name(library, abi_version))
    {
        std::string error;
        ModuleFile file = ModuleFile::load(file_name_, &error);
        if (!file.loaded())
            throw SystemLibraryError(file_name_, {}, error);
        file_ = std::move(file);
    }

    // Sets fn to the library's function of that name; throws SystemLibraryError
    // when it has none.
    template <class Fn>
    void bind(Fn& fn, const char* name) const
    {
        std::string error;
        void* address = file_.symbol(name, &error);
        if (!address)
            throw SystemLibraryError(file_name_, name, error);
        fn = reinterpret_cast<Fn>(address);
    }

    const std::string& file_name() const { return file_name_; }

private:
    std::string file_name_;
    ModuleFile file_;
};

} // namespace censhuo::platform
