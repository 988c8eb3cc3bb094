# vornlogin: the standalone login check, with its small Qt window.
if(NOT TARGET censhuo_browser)
  message(STATUS "vornlogin waits for censhuo_browser")
  return()
endif()
add_library(censhuo_vornlogin SHARED
  ${CMAKE_CURRENT_LIST_DIR}/vornlogin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_window.cpp)
target_link_libraries(censhuo_vornlogin
  PUBLIC censhuo_options censhuo_common censhuo_browser Qt6::Widgets)
censhuo_feature_module(vornlogin LIBRARY censhuo_vornlogin)

add_executable(vornlogin ${CMAKE_CURRENT_LIST_DIR}/vornlogin_main.cpp)
target_link_libraries(vornlogin PRIVATE censhuo_options censhuo_vornlogin Qt6::Widgets)
