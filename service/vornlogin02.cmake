# vornlogin02: the shared service browser, as a library, a feature module and a tool.
if(NOT TARGET censhuo_browser)
  message(STATUS "vornlogin02 waits for censhuo_browser")
  return()
endif()
add_library(censhuo_vornlogin02 SHARED ${CMAKE_CURRENT_LIST_DIR}/vornlogin02.cpp)
target_link_libraries(censhuo_vornlogin02
  PUBLIC censhuo_options censhuo_common censhuo_browser nlohmann_json::nlohmann_json
  PRIVATE censhuo_browser_config Qt6::Core)
censhuo_feature_module(vornlogin02 LIBRARY censhuo_vornlogin02)

add_executable(vornlogin02 ${CMAKE_CURRENT_LIST_DIR}/vornlogin02_main.cpp)
target_link_libraries(vornlogin02 PRIVATE censhuo_options censhuo_vornlogin02 Qt6::Core)
