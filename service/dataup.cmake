# The batch uploader: library, feature module and its own command-line tool.
# It logs in through vornlogin02 and drives the page through the browser facility.
if(NOT TARGET censhuo_browser OR NOT TARGET censhuo_vornlogin02)
  message(STATUS "dataup waits for censhuo_browser and censhuo_vornlogin02")
  return()
endif()

add_library(censhuo_dataup SHARED
  ${CMAKE_CURRENT_LIST_DIR}/dataup.cpp)
target_link_libraries(censhuo_dataup
  PUBLIC censhuo_options censhuo_common censhuo_browser
  PRIVATE censhuo_vornlogin02 nlohmann_json::nlohmann_json)
censhuo_feature_module(dataup LIBRARY censhuo_dataup)

add_executable(dataup ${CMAKE_CURRENT_LIST_DIR}/dataup_main.cpp)
target_link_libraries(dataup PRIVATE censhuo_options censhuo_dataup)
