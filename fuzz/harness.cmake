# The fuzz harnesses as a library, shared by the libFuzzer programs (fuzz/) and
# the regression tests that replay saved inputs (tests/fuzz_regressions/).
if(NOT TARGET qor_fuzz_harness)
  add_library(qor_fuzz_harness STATIC
    ${CMAKE_CURRENT_LIST_DIR}/harness/check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/harness/temp_dir.cpp
    ${CMAKE_CURRENT_LIST_DIR}/harness/receive.cpp
    ${CMAKE_CURRENT_LIST_DIR}/harness/parse_hex_bytes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/harness/load_hex.cpp
    ${CMAKE_CURRENT_LIST_DIR}/harness/trigger_level.cpp
    ${CMAKE_CURRENT_LIST_DIR}/harness/log_file.cpp
  )
  target_include_directories(qor_fuzz_harness PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(qor_fuzz_harness PUBLIC qor_link qor_units qor_firmware qor_recording qor_platform)
endif()
