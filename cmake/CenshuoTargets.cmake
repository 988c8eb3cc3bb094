# Shared compiler flags and the feature-module machinery.

add_library(censhuo_options INTERFACE)
target_compile_features(censhuo_options INTERFACE cxx_std_20)
# Product headers are written from src/ ("base/util/console.h"); the simulator's and
# the tests' own headers from the top ("sim/core/simulator.h", "tests/support/wait.h").
target_include_directories(censhuo_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
add_library(censhuo_tree_options INTERFACE)
target_include_directories(censhuo_tree_options INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(censhuo_tree_options INTERFACE censhuo_options)
if(MSVC)
  target_compile_options(censhuo_options INTERFACE /W4 /utf-8 /permissive-)
  target_compile_definitions(censhuo_options INTERFACE NOMINMAX UNICODE _UNICODE)
else()
  target_compile_options(censhuo_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  # Inline functions and template members stay inside each library: their names
  # no longer fill the libraries' symbol tables, which the loader reads at start.
  # (Their local statics keep one copy per process; nothing compares their addresses.)
  target_compile_options(censhuo_options INTERFACE -fvisibility-inlines-hidden)
endif()
# Qt's keywords clash with nothing of ours, but keep signals/slots explicit.
target_compile_definitions(censhuo_options INTERFACE QT_NO_KEYWORDS)
# A shared library that misses one of its dependencies fails where it is linked,
# not in whatever program happens to link it later (sanitizer builds leave their
# runtime's symbols open, so they go without).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CENSHUO_FUZZ)
  target_link_options(censhuo_options INTERFACE
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:LINKER:--no-undefined>")
  # Relative relocations packed: less for the loader to read at start.
  target_link_options(censhuo_options INTERFACE "LINKER:-z,pack-relative-relocs")
endif()
# Generated headers (app/version.h) live under build/generated.
target_include_directories(censhuo_options INTERFACE ${CMAKE_BINARY_DIR}/generated)

if(WIN32)
  set(CENSHUO_MODULE_SUFFIX ".dll")
elseif(APPLE)
  set(CENSHUO_MODULE_SUFFIX ".dylib")
else()
  set(CENSHUO_MODULE_SUFFIX ".so")
endif()

set_property(GLOBAL PROPERTY CENSHUO_BUILTIN_MODULES "")
set_property(GLOBAL PROPERTY CENSHUO_BUILTIN_LIBS "")
set_property(GLOBAL PROPERTY CENSHUO_CORE_MODULES "")
set_property(GLOBAL PROPERTY CENSHUO_CORE_LIBS "")

# censhuo_feature_module(<module name> LIBRARY <target> [WINDOWS])
# The library defines censhuo::modules::register_<module name>(censhuo::Module&).
# Linked in by default; named in CENSHUO_MODULE_FILES it becomes a module file
# build/modules/<module name><suffix> that the program loads at run time.
# WINDOWS marks a module that shows windows: the command-line tools' table of
# linked-in modules leaves it out, so they never link Qt Widgets.
function(censhuo_feature_module name)
  cmake_parse_arguments(ARG "WINDOWS" "LIBRARY" "" ${ARGN})
  if(NOT ARG_LIBRARY)
    message(FATAL_ERROR "censhuo_feature_module(${name}) needs LIBRARY")
  endif()
  if(NOT name IN_LIST CENSHUO_FEATURE_MODULES)
    message(FATAL_ERROR "censhuo_feature_module(${name}): not one of CENSHUO_FEATURE_MODULES (src/base/modules/CMakeLists.txt)")
  endif()
  set_property(GLOBAL APPEND PROPERTY CENSHUO_DECLARED_MODULES ${name})
  if(name IN_LIST CENSHUO_MODULE_FILES)
    censhuo_module_file(${name} ${name}_module_file ${ARG_LIBRARY} ${CENSHUO_MODULE_OUTPUT_DIRECTORY})
  else()
    set_property(GLOBAL APPEND PROPERTY CENSHUO_BUILTIN_MODULES ${name})
    set_property(GLOBAL APPEND PROPERTY CENSHUO_BUILTIN_LIBS ${ARG_LIBRARY})
    if(NOT ARG_WINDOWS)
      set_property(GLOBAL APPEND PROPERTY CENSHUO_CORE_MODULES ${name})
      set_property(GLOBAL APPEND PROPERTY CENSHUO_CORE_LIBS ${ARG_LIBRARY})
    endif()
  endif()
endfunction()

# A module file: a shared library named exactly after the module, whose one
# exported entry censhuo_module_init registers the module's entries.
function(censhuo_module_file name target library outdir)
  set(shim ${CMAKE_BINARY_DIR}/generated/module_file_${name}.cpp)
  file(CONFIGURE OUTPUT ${shim} CONTENT [=[
#include "base/modules/module_registry.h"
namespace censhuo::modules { void register_@name@(censhuo::Module&); }
extern "C" CENSHUO_MODULE_EXPORT void censhuo_module_init(censhuo::Module* module)
{
    censhuo::modules::register_@name@(*module);
}
]=] @ONLY)
  add_library(${target} MODULE ${shim})
  target_link_libraries(${target} PRIVATE censhuo_options censhuo_modules ${library})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name} SUFFIX ${CENSHUO_MODULE_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${outdir}
    BUILD_RPATH "$ORIGIN;$ORIGIN/../bin;${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
endfunction()

# One table of linked-in modules: a static library whose
# censhuo::register_builtin_modules() enters the named modules into the registry.
function(censhuo_module_table target names libs)
  set(decls "")
  set(adds "")
  foreach(n IN LISTS names)
    string(APPEND decls "void register_${n}(censhuo::Module&);\n")
    string(APPEND adds "    registry.add_builtin(\"${n}\", &modules::register_${n});\n")
  endforeach()
  set(gen ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  file(CONFIGURE OUTPUT ${gen} CONTENT [=[
#include "base/modules/module_registry.h"
namespace censhuo::modules {
@decls@}
namespace censhuo {
void register_builtin_modules()
{
    [[maybe_unused]] auto& registry = ModuleRegistry::instance();
@adds@}
}
]=] @ONLY)
  add_library(${target} STATIC ${gen})
  target_link_libraries(${target} PUBLIC censhuo_options censhuo_modules ${libs})
endfunction()

# After every feature module is known: censhuo_builtin_modules (all of them, for the
# desktop program and the windows run on their own) and censhuo_core_modules (those
# without windows, for the command-line tools).
function(censhuo_finish_modules)
  get_property(declared GLOBAL PROPERTY CENSHUO_DECLARED_MODULES)
  foreach(n IN LISTS CENSHUO_FEATURE_MODULES)
    if(NOT n IN_LIST declared)
      message(FATAL_ERROR "The feature module ${n} is listed in CENSHUO_FEATURE_MODULES but no library declares it")
    endif()
  endforeach()
  get_property(names GLOBAL PROPERTY CENSHUO_BUILTIN_MODULES)
  get_property(libs GLOBAL PROPERTY CENSHUO_BUILTIN_LIBS)
  censhuo_module_table(censhuo_builtin_modules "${names}" "${libs}")
  get_property(core_names GLOBAL PROPERTY CENSHUO_CORE_MODULES)
  get_property(core_libs GLOBAL PROPERTY CENSHUO_CORE_LIBS)
  censhuo_module_table(censhuo_core_modules "${core_names}" "${core_libs}")
endfunction()

# Libraries under src/base stay below the windows: none may link Qt Widgets or Gui,
# directly or through another library. Checked once every target is known.
function(censhuo_base_target name)
  set_property(GLOBAL APPEND PROPERTY CENSHUO_BASE_TARGETS ${name})
endfunction()

function(censhuo_collect_links target out)
  get_property(seen GLOBAL PROPERTY _censhuo_seen_${target} SET)
  if(seen)
    get_property(links GLOBAL PROPERTY _censhuo_seen_${target})
    set(${out} ${links} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY _censhuo_seen_${target} "")
  set(result "")
  if(TARGET ${target})
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
      set(target ${aliased})
    endif()
    get_target_property(type ${target} TYPE)
    set(direct "")
    get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND direct ${iface})
    endif()
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(own ${target} LINK_LIBRARIES)
      if(own)
        list(APPEND direct ${own})
      endif()
    endif()
    foreach(dep IN LISTS direct)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
      if(NOT TARGET ${dep})
        continue()
      endif()
      list(APPEND result ${dep})
      censhuo_collect_links(${dep} sub)
      list(APPEND result ${sub})
    endforeach()
    list(REMOVE_DUPLICATES result)
  endif()
  set_property(GLOBAL PROPERTY _censhuo_seen_${target} "${result}")
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(censhuo_check_base_layer)
  get_property(targets GLOBAL PROPERTY CENSHUO_BASE_TARGETS)
  foreach(t IN LISTS targets)
    censhuo_collect_links(${t} links)
    foreach(l IN LISTS links)
      if(l MATCHES "^Qt6?::(Widgets|Gui|OpenGL)$")
        message(FATAL_ERROR
          "${t} is a library of src/base and links ${l} (directly or through one of its libraries). "
          "src/base may use Qt Core, Network, WebSockets and Sql at most; windows belong in src/gui.")
      endif()
    endforeach()
  endforeach()
endfunction()

# censhuo_build_paths(<target> <MACRO> <path> ...): defines each MACRO as the path
# (a file or folder, a generator expression allowed) relative to <target>'s own
# folder; tests/support/build_paths.h makes it absolute at run time. A relative
# value keeps the checkout's folder out of the compile command, so a fresh
# checkout's build takes those objects from the compiler cache.
function(censhuo_build_paths target)
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args macro path)
    target_compile_definitions(${target} PRIVATE
      ${macro}="$<PATH:RELATIVE_PATH,${path},$<TARGET_FILE_DIR:${target}>>")
  endwhile()
endfunction()
