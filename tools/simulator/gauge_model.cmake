# The gauge model: its lines, the serial line's pacing, the device, and the
# device behind the serial port interface. Portable (no POSIX calls), so the
# Windows window builds it in for its --demo. Included by the simulator's
# CMakeLists, the Windows window and the tests.
if(NOT TARGET qor_gaugemodel)
  add_library(qor_gaugemodel STATIC
    ${CMAKE_CURRENT_LIST_DIR}/gauge_lines.cpp
    ${CMAKE_CURRENT_LIST_DIR}/line_pacer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gauge_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gauge_port.cpp
  )
  target_include_directories(qor_gaugemodel PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(qor_gaugemodel PUBLIC qor_platform)
endif()
