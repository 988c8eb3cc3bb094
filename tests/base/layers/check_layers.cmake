# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P check_layers.cmake

# 1. Includes: src/base reaches neither the windows nor src/gui and src/app.
file(GLOB_RECURSE base_files "${SOURCE_DIR}/src/base/*.h" "${SOURCE_DIR}/src/base/*.cpp")
set(bad "")
foreach(f IN LISTS base_files)
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(l IN LISTS lines)
    if(l MATCHES "[<\"](QWidget|QDialog|QMessageBox|QMainWindow|QApplication|QGuiApplication|QtWidgets|QtGui|gui/|app/)")
      list(APPEND bad "${f}: ${l}")
    endif()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "src/base includes Widgets/Gui or reaches into src/gui or src/app:\n${text}")
endif()

# 2. Configure: a copy of the build description whose src/base/history folder
#    links Qt Widgets into censhuo_base must fail with the layer's message. Only the CMake files
#    and the sources they name are needed for the configure step.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/tree")
file(GLOB_RECURSE tree_files RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/CMakeLists.txt" "${SOURCE_DIR}/cmake/*" "${SOURCE_DIR}/src/*" "${SOURCE_DIR}/sim/*")
foreach(f IN LISTS tree_files)
  get_filename_component(dir "${WORK_DIR}/tree/${f}" DIRECTORY)
  file(COPY "${SOURCE_DIR}/${f}" DESTINATION "${dir}")
endforeach()
set(history "${WORK_DIR}/tree/src/base/history/CMakeLists.txt")
file(READ "${history}" text)
string(REPLACE "target_link_libraries(censhuo_base PUBLIC Qt6::Core)"
               "target_link_libraries(censhuo_base PUBLIC Qt6::Core Qt6::Widgets)" probe "${text}")
if(probe STREQUAL text)
  message(FATAL_ERROR "the probe could not add Qt6::Widgets to the history's part of censhuo_base: ${history} changed its form")
endif()
file(WRITE "${history}" "${probe}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${WORK_DIR}/tree" -B "${WORK_DIR}/build" -G "${GENERATOR}"
          -DCENSHUO_BUILD_TESTS=OFF -DCENSHUO_BUILD_BENCH=OFF
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "configuring with src/base/history linking Qt Widgets succeeded; it must fail")
endif()
if(NOT err MATCHES "censhuo_base is a library of src/base and links Qt6::Widgets")
  message(FATAL_ERROR "the configure step failed, but not with the layer's message:\n${err}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "src/base: no Widgets/Gui includes; a Widgets link is refused at configure time")
