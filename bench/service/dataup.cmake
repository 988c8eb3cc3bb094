# The uploader against the simulated back office with a real Chromium (needs a display).
if(NOT TARGET censhuo_dataup OR NOT TARGET censhuo_sim_all)
  return()
endif()
censhuo_add_bench(dataup_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dataup_bench.cpp
  LIBS censhuo_dataup censhuo_vornlogin02 censhuo_sim_all Qt6::Core)
