# Tests of the batch uploader.
if(NOT TARGET censhuo_dataup)
  return()
endif()

censhuo_add_gtest(dataup_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dataup_format_test.cpp
  LIBS censhuo_dataup
  LABELS service)
