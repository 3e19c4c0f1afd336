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
