# The version resource and the manifest every Windows program carries:
#   qor_windows_program_resources(TARGET DESCRIPTION [WINDOW] [INCLUDED_BY VAR])
# The manifest runs the program asInvoker (no file virtualisation) and names
# Windows 7 to 11 as supported. WINDOW adds what the window needs: the common
# controls 6 and the display scaling (DPI-unaware, with GDI scaling: text is
# drawn sharp at the monitor's scale, pictures are stretched). The resource
# script is added to the target's sources, or, with INCLUDED_BY, its path is
# set in VAR for a resource script of the target to #include.
set(QOR_RES_COMPANY "QOR Datalogger authors")

function(qor_windows_program_resources target description)
  cmake_parse_arguments(arg "WINDOW" "INCLUDED_BY" "" ${ARGN})
  set(QOR_RES_TARGET ${target})
  set(QOR_RES_FILE ${target}.exe)
  set(QOR_RES_DESCRIPTION "${description}")
  set(QOR_RES_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(QOR_RES_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(QOR_RES_WINDOW_PARTS "")
  if(arg_WINDOW)
    string(CONCAT QOR_RES_WINDOW_PARTS
      "  <dependency>\n"
      "    <dependentAssembly>\n"
      "      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" "
      "processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>\n"
      "    </dependentAssembly>\n"
      "  </dependency>\n"
      "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
      "    <windowsSettings>\n"
      "      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">false</dpiAware>\n"
      "      <gdiScaling xmlns=\"http://schemas.microsoft.com/SMI/2017/WindowsSettings\">true</gdiScaling>\n"
      "    </windowsSettings>\n"
      "  </application>\n")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/windows-resources)
  set(QOR_RES_MANIFEST ${dir}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest.in ${QOR_RES_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${dir}/${target}-version.rc @ONLY)
  if(arg_INCLUDED_BY)
    set(${arg_INCLUDED_BY} ${dir}/${target}-version.rc PARENT_SCOPE)
  else()
    set_source_files_properties(${dir}/${target}-version.rc PROPERTIES OBJECT_DEPENDS ${QOR_RES_MANIFEST})
    target_sources(${target} PRIVATE ${dir}/${target}-version.rc)
  endif()
endfunction()
