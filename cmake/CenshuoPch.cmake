# Precompiled headers: the standard library, nlohmann/json and Qt are parsed once
# per set instead of once per file. A library compiles its own set; executables
# (the programs, the test programs) share one set each through REUSE_FROM. The
# compiler uses a set only with the same code-generation flags and every macro it
# was compiled with defined alike (otherwise -Winvalid-pch says so and the headers
# are parsed as usual), so each set is compiled by a small executable of its own
# that links only what all its users link.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them.

set(CENSHUO_PCH_STD
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdlib> <exception>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <sstream> <stdexcept>
  <string> <string_view> <thread> <utility> <vector>)
set(CENSHUO_PCH_JSON <nlohmann/json.hpp>)
set(CENSHUO_PCH_QT_CORE <QByteArray> <QDateTime> <QDir> <QFile> <QObject> <QString> <QStringList> <QTimer> <QUrl>)
set(CENSHUO_PCH_QT_WIDGETS <QApplication> <QLabel> <QLineEdit> <QPushButton> <QWidget> <QPointer>)

# censhuo_precompile_headers(<target> [WIDGETS] [EXTRA <header>...])
function(censhuo_precompile_headers target)
  cmake_parse_arguments(ARG "WIDGETS" "" "EXTRA" ${ARGN})
  set(headers ${CENSHUO_PCH_STD} ${CENSHUO_PCH_JSON} ${CENSHUO_PCH_QT_CORE})
  if(ARG_WIDGETS)
    list(APPEND headers ${CENSHUO_PCH_QT_WIDGETS})
  endif()
  list(APPEND headers ${ARG_EXTRA})
  # The project compiles C++ only, so no language guard is needed.
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# censhuo_shared_pch(<name> LIBS <lib>... [WIDGETS] [EXTRA <header>...])
# An executable that only compiles a set of headers for others to reuse.
function(censhuo_shared_pch name)
  cmake_parse_arguments(ARG "WIDGETS" "" "LIBS;EXTRA" ${ARGN})
  set(src ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "int main() { return 0; }\n")
  add_executable(${name} EXCLUDE_FROM_ALL ${src})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set(flags "")
  if(ARG_WIDGETS)
    set(flags WIDGETS)
  endif()
  censhuo_precompile_headers(${name} ${flags} EXTRA ${ARG_EXTRA})
endfunction()

# censhuo_reuse_pch(<target> <pch target>)
function(censhuo_reuse_pch target pch)
  if(TARGET ${pch} AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
endfunction()
