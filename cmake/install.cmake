# What `cmake --install` puts beside the programs: the desktop entry, the
# window icon, the chart picture and the manual pages. The programs themselves
# and libControlCAN.so (in bin, beside the program, which looks there first)
# are installed by their own folders.

set(QOR_MAN_PAGES)
if(TARGET qor-datalogger)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/qor-datalogger.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icon.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
          RENAME qor-datalogger.png)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/imgbase.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/qor-datalogger)
  list(APPEND QOR_MAN_PAGES ${PROJECT_SOURCE_DIR}/docs/man/qor-datalogger.1)
endif()
if(TARGET qor-gauge-sim)
  list(APPEND QOR_MAN_PAGES ${PROJECT_SOURCE_DIR}/docs/man/qor-gauge-sim.1)
endif()
if(TARGET qor-flash)
  list(APPEND QOR_MAN_PAGES ${PROJECT_SOURCE_DIR}/docs/man/qor-flash.1)
endif()
if(TARGET qor-record)
  list(APPEND QOR_MAN_PAGES ${PROJECT_SOURCE_DIR}/docs/man/qor-record.1)
endif()
if(QOR_MAN_PAGES)
  install(FILES ${QOR_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# qor-record as a service per gauge (Linux): the systemd template unit, an
# example of its settings file and the udev rule for stable port names, as
# examples to copy into /etc (see the README's "Many gauges").
if(TARGET qor-record AND NOT WIN32)
  set(QOR_RECORD_BIN ${CMAKE_INSTALL_FULL_BINDIR}/qor-record)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/service/qor-record@.service.in
                 ${PROJECT_BINARY_DIR}/packaging/qor-record@.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/qor-record@.service
                ${PROJECT_SOURCE_DIR}/packaging/service/NAME.conf
                ${PROJECT_SOURCE_DIR}/packaging/service/99-qor-gauge.rules
          DESTINATION ${CMAKE_INSTALL_DATADIR}/qor-datalogger/examples)
endif()
