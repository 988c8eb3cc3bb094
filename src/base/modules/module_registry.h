#pragma once
// Feature modules found by name at run time.
//
// A module is a named table of entries (named functions). A module linked into
// the program registers itself through register_builtin_modules(); a module that
// is not part of the program may be a module file (a shared library named after
// the module) that exports censhuo_module_init and registers the same way.

#include <any>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// kFeatureModules and the names of the feature modules (module_names::dataup, ...).
#include "base/modules/feature_modules.h"

// CENSHUO_MODULE_EXPORT, the mark of a module file's exported entry.
#include "base/platform/module_file.h"

namespace censhuo {

// One entry of a module: the module's name, the entry's name and, in the type,
// its signature. Declared once (common/module_entries.h) for the module that
// registers it and the callers that look it up.
template <class Sig>
struct Entry {
    const char* module;
    const char* name;
};

class Module;
using ModuleInit = void (*)(Module&);

class Module {
public:
    explicit Module(std::string name) : name_(std::move(name)) {}
    // A module of the program: its entries are added at the first look-up, so
    // that start-up does not touch the code of every feature it may never use.
    Module(std::string name, ModuleInit deferred_init) : name_(std::move(name)), deferred_init_(deferred_init) {}

    const std::string& name() const { return name_; }

    template <class Sig>
    void add(const std::string& entry, std::function<Sig> fn)
    {
        entries_[entry] = std::move(fn);
    }

    // The entry of that name with exactly that signature; empty when the module
    // has no such entry (or has it with another signature).
    template <class Sig>
    std::function<Sig> entry(const std::string& entry_name) const
    {
        ready();
        auto it = entries_.find(entry_name);
        if (it == entries_.end())
            return {};
        if (const auto* fn = std::any_cast<std::function<Sig>>(&it->second))
            return *fn;
        return {};
    }

    bool has(const std::string& entry_name) const
    {
        ready();
        return entries_.count(entry_name) != 0;
    }

    // The same through an entry's declaration: the signature comes with it.
    template <class Sig, class Fn>
    void add(const Entry<Sig>& declared, Fn&& fn)
    {
        add<Sig>(declared.name, std::function<Sig>(std::forward<Fn>(fn)));
    }
    template <class Sig>
    std::function<Sig> entry(const Entry<Sig>& declared) const
    {
        return entry<Sig>(declared.name);
    }

private:
    // Runs the deferred initialisation once, whichever thread looks first; a
    // failing one is not caught and is tried again at the next look-up.
    void ready() const
    {
        if (deferred_init_)
            std::call_once(init_once_, [this] { deferred_init_(const_cast<Module&>(*this)); });
    }

    std::string name_;
    ModuleInit deferred_init_ = nullptr;
    mutable std::once_flag init_once_;
    std::map<std::string, std::any> entries_;
};

using ModulePtr = std::shared_ptr<Module>;

// Thrown for a module that was found but could not be loaded from its file.
class ModuleLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ModuleRegistry {
public:
    static ModuleRegistry& instance();

    // A module that is part of the program.
    void add_builtin(const std::string& name, ModuleInit init);
    bool is_builtin(const std::string& name) const;

    // The module search path: folders looked in, in order, for module files.
    std::vector<std::filesystem::path> search_path() const;
    void set_search_path(std::vector<std::filesystem::path> folders);
    // Puts a folder at the front unless it is already in the list.
    void prepend_search_folder(const std::filesystem::path& folder);

    // Loads a module by name: linked-in modules, then module files in the search
    // path, then the module file in the resource folder. Prints
    // "导入模块 {name} 失败: {error}" and returns null when all of that fails.
    // A module file that is found but whose own initialisation throws is not caught;
    // a linked-in module adds its entries at their first look-up.
    ModulePtr import_module_safe(const std::string& name);
    // The same without the console line: the failure's text goes to *error.
    ModulePtr import_module(const std::string& name, std::string* error = nullptr);

    // The handle stored at start-up under the module's name (null when absent).
    ModulePtr handle(const std::string& name) const;
    void set_handle(const std::string& name, ModulePtr module);

    // Test support: forget handles, loaded modules and built-ins.
    void reset();

private:
    ModuleRegistry();
    ModulePtr load_file(const std::string& name, const std::filesystem::path& file);

    mutable std::mutex mutex_;
    std::map<std::string, ModuleInit> builtins_;
    std::map<std::string, ModulePtr> loaded_;
    std::map<std::string, ModulePtr> handles_;
    std::vector<std::filesystem::path> search_path_;
};

// File name of a module file: the module's name and this platform's extension.
std::string module_file_name(const std::string& module_name);

// Defined by the generated table of linked-in modules (censhuo_builtin_modules).
void register_builtin_modules();

// Loads the twelve feature modules in load order and stores their handles.
void load_feature_modules();

} // namespace censhuo
