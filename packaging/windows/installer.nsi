; The per-user installer of QOR Datalogger for one architecture. Made by
; packaging/windows/package.py, which passes:
;   /DVERSION=1.0.0        the version
;   /DARCH=win32|win64     the programs' architecture
;   /DSTAGE=DIR            the folder holding what is installed (the zip's files)
;   /DOUTFILE=FILE         the installer to write
;   /DICON=FILE            the icon of the installer and the uninstaller
;
; The programs go to %LOCALAPPDATA%\Programs\QOR Datalogger without
; administrator rights. The Start-menu entries start the window in the user's
; own folder Documents\QOR Datalogger (where memo.log and the records go); the
; uninstaller removes the programs and the entries but never that folder.
; ControlCAN.dll: a user may already have put the CAN adapter vendor's library
; beside the programs. The installer writes its own only where there is none,
; or where the one there is the one it wrote (same size as recorded); the
; uninstaller removes it only then.

Unicode true
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"

!define PRODUCT "QOR Datalogger"
!define PUBLISHER "QOR Datalogger authors"
!define REGKEY "Software\QOR Datalogger"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QOR Datalogger"

Name "${PRODUCT} ${VERSION} (${ARCH})"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${REGKEY}" "InstallDir"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\qor-datalogger.exe"
!define MUI_FINISHPAGE_RUN_PARAMETERS "--demo"
!define MUI_FINISHPAGE_RUN_TEXT "$(RunDemoText)"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!define MUI_FINISHPAGE_RUN_FUNCTION StartDemoInUserFolder

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one used where the system's is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "TradChinese"

LangString ShortcutComment ${LANG_ENGLISH} "Records a KTR18 pressure gauge"
LangString ShortcutComment ${LANG_TRADCHINESE} "記錄 KTR18 壓力錶的讀值"
LangString DemoComment ${LANG_ENGLISH} "QOR Datalogger with its built-in simulated gauge"
LangString DemoComment ${LANG_TRADCHINESE} "以內建的模擬壓力錶執行 QOR Datalogger"
LangString RunDemoText ${LANG_ENGLISH} "Start QOR Datalogger with its simulated gauge"
LangString RunDemoText ${LANG_TRADCHINESE} "以模擬壓力錶啟動 QOR Datalogger"
LangString KeptControlCan ${LANG_ENGLISH} "ControlCAN.dll already in the folder is kept (it was not installed by this installer)."
LangString KeptControlCan ${LANG_TRADCHINESE} "保留資料夾中原有的 ControlCAN.dll（並非本安裝程式所安裝）。"
LangString Needs64Bit ${LANG_ENGLISH} "This is the 64-bit QOR Datalogger; this Windows is 32-bit. Please use the win32 installer."
LangString Needs64Bit ${LANG_TRADCHINESE} "這是 64 位元版的 QOR Datalogger，本機的 Windows 是 32 位元。請改用 win32 安裝程式。"
LangString UserFolderText ${LANG_ENGLISH} "Your records and memo.log are in Documents\${PRODUCT}; they stay when the program is removed."
LangString UserFolderText ${LANG_TRADCHINESE} "記錄檔與 memo.log 放在「文件\${PRODUCT}」；移除程式時會保留。"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} ${ARCH} installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"

Var UserFolder
Var DllSize

; The size of $INSTDIR\ControlCAN.dll in $DllSize; empty when there is none.
!macro ControlCanSize
  StrCpy $DllSize ""
  ClearErrors
  FileOpen $0 "$INSTDIR\ControlCAN.dll" r
  ${IfNot} ${Errors}
    FileSeek $0 0 END $DllSize
    FileClose $0
  ${EndIf}
!macroend

Function .onInit
  SetShellVarContext current
  !if "${ARCH}" == "win64"
    ${IfNot} ${RunningX64}
      MessageBox MB_OK|MB_ICONSTOP "$(Needs64Bit)" /SD IDOK
      Abort
    ${EndIf}
  !endif
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Function StartDemoInUserFolder
  SetOutPath "$UserFolder"
  Exec '"$INSTDIR\qor-datalogger.exe" --demo'
FunctionEnd

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\qor-datalogger.exe"
  !if /FileExists "${STAGE}\qor-record.exe"
    File "${STAGE}\qor-record.exe"
  !endif
  !if /FileExists "${STAGE}\qor-flash.exe"
    File "${STAGE}\qor-flash.exe"
  !endif
  File "${STAGE}\README-windows.txt"
  File /r "${STAGE}\manual"

  ; Our ControlCAN.dll only where there is none, or ours (by its recorded size).
  !insertmacro ControlCanSize
  ReadRegStr $1 HKCU "${REGKEY}" "ControlCANSize"
  ${If} $DllSize == ""
  ${OrIf} $DllSize == $1
    File "${STAGE}\ControlCAN.dll"
    !insertmacro ControlCanSize
    WriteRegStr HKCU "${REGKEY}" "ControlCANSize" "$DllSize"
  ${Else}
    DetailPrint "$(KeptControlCan)"
  ${EndIf}

  ; The user's own folder: the programs' working folder, kept on removal.
  StrCpy $UserFolder "$DOCUMENTS\${PRODUCT}"
  CreateDirectory "$UserFolder"
  DetailPrint "$(UserFolderText)"

  ; A shortcut's working folder is the output path when it is made.
  SetOutPath "$UserFolder"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\qor-datalogger.exe" "" \
    "$INSTDIR\qor-datalogger.exe" 0 SW_SHOWNORMAL "" "$(ShortcutComment)"
  CreateShortCut "$SMPROGRAMS\${PRODUCT} Demo.lnk" "$INSTDIR\qor-datalogger.exe" "--demo" \
    "$INSTDIR\qor-datalogger.exe" 0 SW_SHOWNORMAL "" "$(DemoComment)"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${REGKEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "${PRODUCT} (${ARCH})"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\qor-datalogger.exe,0"
  WriteRegStr HKCU "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
  WriteRegStr HKCU "${UNINSTKEY}" "Publisher" "${PUBLISHER}"
  ; What the program folder holds, in KiB (Settings shows it as the size).
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTKEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT} Demo.lnk"

  Delete "$INSTDIR\qor-datalogger.exe"
  Delete "$INSTDIR\qor-record.exe"
  Delete "$INSTDIR\qor-flash.exe"
  Delete "$INSTDIR\README-windows.txt"
  RMDir /r "$INSTDIR\manual"

  ; ControlCAN.dll only when it is still the one the installer wrote.
  !insertmacro ControlCanSize
  ReadRegStr $1 HKCU "${REGKEY}" "ControlCANSize"
  ${If} $DllSize != ""
  ${AndIf} $DllSize == $1
    Delete "$INSTDIR\ControlCAN.dll"
  ${EndIf}

  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: whatever else the user put there stays.
  RMDir "$INSTDIR"

  DeleteRegKey HKCU "${UNINSTKEY}"
  DeleteRegKey HKCU "${REGKEY}"
  ; Documents\QOR Datalogger (memo.log, records) is the user's: left alone.
SectionEnd
