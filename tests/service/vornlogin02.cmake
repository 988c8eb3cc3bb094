# vornlogin02: its logic with a fake browser, and end to end against the simulator.
if(NOT TARGET censhuo_vornlogin02)
  return()
endif()
censhuo_add_gtest(vornlogin02_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vornlogin02_unit_test.cpp
  LIBS censhuo_vornlogin02 Qt6::Core
  LABELS service)
