# vornlogin02: its logic with a fake browser, and end to end against the simulator.
if(NOT TARGET censhuo_vornlogin02)
  return()
endif()
censhuo_add_gtest(vornlogin02_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vornlogin02_unit_test.cpp
  LIBS censhuo_vornlogin02 Qt6::Core PkgConfig::HTTPLIB
  LABELS service)

if(TARGET censhuo_sim_backoffice)
  censhuo_add_gtest(vornlogin02_sim_tests OWN_MAIN
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vornlogin02_sim_test.cpp
    LIBS censhuo_vornlogin02 censhuo_sim_backoffice Qt6::Core
    LABELS service browser)
  target_compile_definitions(vornlogin02_sim_tests PRIVATE VORNLOGIN02_EXE="$<TARGET_FILE:vornlogin02>")
  add_dependencies(vornlogin02_sim_tests vornlogin02)
endif()
