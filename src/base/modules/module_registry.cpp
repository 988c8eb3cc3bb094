/*
 * Turns a module name into a Module and keeps it in loaded_, so later imports of that name return
 * the same object until reset(). Linked-in modules are only wrapped here and initialise at their
 * first look-up, while a module file runs its init during the import. handles_ is a separate table
 * that load_feature_modules fills, null results included. One mutex guards the tables and the
 * search path; it is not held while a module's init runs, so an init may call back into the
 * registry.
 */
#include "base/modules/module_registry.h"

#include "base/util/console.h"
#include "base/util/paths.h"

#include <QDir>
#include <QString>

#include <cstdlib>

namespace fs = std::filesystem;

namespace censhuo {
namespace {
using InitFn = void (*)(Module*);

std::vector<fs::path> search_path_from_environment()
{
    std::vector<fs::path> folders;
    const char* v = std::getenv("CENSHUO_MODULE_PATH");
    if (!v || !*v)
        return folders;
    // The separator is ";" on Windows and ":" elsewhere. Empty parts are dropped, so "/a::/b"
    // gives two folders, /a and /b.
    for (const QString& part : QString::fromLocal8Bit(v).split(QDir::listSeparator(), Qt::SkipEmptyParts))
        folders.emplace_back(part.toStdU16String());
    return folders;
}


// Loads the library and returns its init entry; a failure is returned as text
// (the system's own when the file cannot be loaded).
InitFn open_module_file(const fs::path& file, std::string& error)
{
    platform::ModuleFile library = platform::ModuleFile::load(file, &error);
    if (!library.loaded())
        return nullptr;
    // A module file's entry takes a Module pointer, unlike the ModuleInit of a linked-in module,
    // which takes a reference.
    auto init = library.function<InitFn>("censhuo_module_init");
    if (!init) {
        error = "模块文件 " + path_text(file) + " 没有入口 censhuo_module_init";
        return nullptr;
    }
    // Never unloaded: entries of the module stay callable for the process's life.
    library.keep_loaded();
    return init;
}
} // namespace

std::string module_file_name(const std::string& module_name) { return platform::module_file_name(module_name); }

ModuleRegistry& ModuleRegistry::instance()
{
    static ModuleRegistry registry;
    return registry;
}

ModuleRegistry::ModuleRegistry() : search_path_(search_path_from_environment()) {}

// Registering a name that is already loaded does not replace the loaded module, because
// import_module looks in loaded_ first.
void ModuleRegistry::add_builtin(const std::string& name, ModuleInit init)
{
    std::lock_guard lock(mutex_);
    builtins_[name] = init;
}

bool ModuleRegistry::is_builtin(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    return builtins_.count(name) != 0;
}

std::vector<fs::path> ModuleRegistry::search_path() const
{
    std::lock_guard lock(mutex_);
    return search_path_;
}

void ModuleRegistry::set_search_path(std::vector<fs::path> folders)
{
    std::lock_guard lock(mutex_);
    search_path_ = std::move(folders);
}

void ModuleRegistry::prepend_search_folder(const fs::path& folder)
{
    std::lock_guard lock(mutex_);
    // A folder already listed keeps its place instead of moving to the front. Paths are compared
    // as written, so /m and /m/. count as different.
    for (const auto& f : search_path_)
        if (f == folder)
            return;
    search_path_.insert(search_path_.begin(), folder);
}

ModulePtr ModuleRegistry::load_file(const std::string& name, const fs::path& file)
{
    std::string error;
    InitFn init = open_module_file(file, error);
    if (!init)
        throw ModuleLoadError(error);
    auto module = std::make_shared<Module>(name);
    init(module.get());
    return module;
}

ModulePtr ModuleRegistry::import_module_safe(const std::string& name)
{
    std::string error;
    ModulePtr module = import_module(name, &error);
    if (!module)
        console_line("导入模块 " + name + " 失败: " + error);
    return module;
}

ModulePtr ModuleRegistry::import_module(const std::string& name, std::string* error)
{
    // The ordinary lookup: modules of the program, then the search path.
    {
        ModuleInit builtin = nullptr;
        {
            // Held only for the two look-ups: search_path() below locks the same non-recursive
            // mutex and would deadlock if this lock were still held.
            std::lock_guard lock(mutex_);
            if (auto it = loaded_.find(name); it != loaded_.end())
                return it->second;
            if (auto it = builtins_.find(name); it != builtins_.end())
                builtin = it->second;
        }
        ModulePtr module;
        if (builtin) {
            module = std::make_shared<Module>(name, builtin);
        } else {
            for (const auto& folder : search_path()) {
                fs::path file = folder / module_file_name(name);
                // With an error_code, a folder that cannot be read counts as not having the file
                // instead of throwing.
                std::error_code ec;
                if (!fs::is_regular_file(file, ec))
                    continue;
                // Kept apart from the caller's error: if the resource folder fails as well, that
                // later failure is the one reported.
                std::string error;
                InitFn init = open_module_file(file, error);
                if (!init)
                    break; // found, but something it needs is missing: try the resource folder
                module = std::make_shared<Module>(name);
                init(module.get()); // not caught
                break;
            }
        }
        if (module) {
            std::lock_guard lock(mutex_);
            loaded_[name] = module;
            return module;
        }
    }

    // Last, the module file in the resource folder.
    fs::path file = get_resource_path(module_file_name(name));
    // Unlike in the search path above, an exception from the module's init is caught here and
    // becomes the error text.
    try {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec))
            throw ModuleLoadError("找不到模块文件 " + path_text(file));
        ModulePtr module = load_file(name, file);
        std::lock_guard lock(mutex_);
        loaded_[name] = module;
        return module;
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
    } catch (...) {
        if (error)
            *error = "未知错误";
    }
    return nullptr;
}

ModulePtr ModuleRegistry::handle(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    auto it = handles_.find(name);
    return it == handles_.end() ? nullptr : it->second;
}

void ModuleRegistry::set_handle(const std::string& name, ModulePtr module)
{
    std::lock_guard lock(mutex_);
    handles_[name] = std::move(module);
}

void ModuleRegistry::reset()
{
    std::lock_guard lock(mutex_);
    builtins_.clear();
    loaded_.clear();
    handles_.clear();
    search_path_ = search_path_from_environment();
}

void load_feature_modules()
{
    // Linked-in modules must be registered before this runs, otherwise their names are only looked
    // for as files. A module that fails to import gets a null handle and the loop goes on, but an
    // exception from the init of a search-path file ends it.
    auto& registry = ModuleRegistry::instance();
    for (auto name : kFeatureModules)
        registry.set_handle(std::string(name), registry.import_module_safe(std::string(name)));
}

} // namespace censhuo
