# Tests of the batch uploader.
if(NOT TARGET censhuo_dataup)
  return()
endif()

censhuo_add_gtest(dataup_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dataup_format_test.cpp
  LIBS censhuo_dataup
  LABELS service)

# End to end: the simulated back office and a real Chromium (run under xvfb-run).
if(TARGET censhuo_sim_all)
  censhuo_add_gtest(dataup_e2e_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/dataup_e2e_test.cpp
    LIBS censhuo_dataup censhuo_vornlogin02 censhuo_sim_all Qt6::Core
    LABELS service browser)
  target_compile_definitions(dataup_e2e_tests PRIVATE DATAUP_EXE="$<TARGET_FILE:dataup>")
  add_dependencies(dataup_e2e_tests dataup)
endif()
