# The target's boot loader model, shared by the simulator and the tests. Qt-free.
# Included by the simulator's CMakeLists and by tests that play the target.
if(NOT TARGET qor_simtarget)
  add_library(qor_simtarget STATIC ${CMAKE_CURRENT_LIST_DIR}/target_model.cpp)
  target_include_directories(qor_simtarget PUBLIC ${PROJECT_SOURCE_DIR})
  # The run token comes from the firmware library's shared constants.
  target_link_libraries(qor_simtarget PUBLIC qor_firmware)
endif()
