# Sets up the Wine prefix for the Win32 shell tests: cmake -DWINE=... -P wine_prefix.cmake
# - the test program draws its windows with Wine's display-less driver when no
#   X display is set (an application default: other programs keep theirs);
# - the window's Chinese font, 微軟正黑體, is replaced by Noto Sans CJK TC, and
#   so is Calibri, which on Windows borrows its Chinese glyphs from the system's
#   linked fonts ("儲存檔名" is written in it).
if(NOT WINE)
  message(FATAL_ERROR "WINE not set")
endif()
set(key "HKCU\\Software\\Wine\\AppDefaults\\win32_shell_test.exe\\Drivers")
if("$ENV{DISPLAY}" STREQUAL "")
  execute_process(COMMAND ${WINE} reg add ${key} /v Graphics /d null /f RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
else()
  execute_process(COMMAND ${WINE} reg delete ${key} /v Graphics /f RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  set(rc 0)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wine reg add failed: ${rc}")
endif()
# The value's name is passed on in UTF-8.
foreach(family "微軟正黑體" "Calibri")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${WINE} reg add "HKCU\\Software\\Wine\\Fonts\\Replacements" /v ${family} /d "Noto Sans CJK TC" /f
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wine reg add (font replacement of ${family}) failed: ${rc}")
  endif()
endforeach()
