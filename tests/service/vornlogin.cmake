# vornlogin: command line and window against the simulator (headless Chromium,
# offscreen Qt). Screenshots of the window land in build/tests/shots.
if(NOT TARGET censhuo_vornlogin OR NOT TARGET censhuo_sim_backoffice)
  return()
endif()
censhuo_add_gtest(vornlogin_tests OWN_MAIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vornlogin_test.cpp
  LIBS censhuo_vornlogin censhuo_sim_backoffice Qt6::Widgets Qt6::Test
  LABELS service browser gui)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/shots)
target_compile_definitions(vornlogin_tests PRIVATE SHOTS_DIR="${CMAKE_BINARY_DIR}/tests/shots")
