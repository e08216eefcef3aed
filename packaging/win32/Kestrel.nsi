; The Windows installer of Kestrel, per user and without administrator rights: the agent keeps its
; Kestrel.ini, its daily log (log\) and its upload spool (spool\) beside its executable and the
; updater replaces the program files in place, so the program folder must be one the user can
; write. Built by the Windows build (target kestrel_installer) with:
;
;   makensis -DVERSION=1.0.3 -DPROGRAM_DIR=<folder of Kestrel.exe, update.exe and the DLLs>
;            -DUPDATE_INI=<packaging/win32/update.ini> -DOUTFILE=<setup.exe> [-DICON=<kestrel.ico>]
;            Kestrel.nsi
;
; Command line of the installer (NSIS's own switches):
;   /S            silent: no page, no question
;   /D=FOLDER     the program folder, last on the line, unquoted even with blanks
;                 (default: the folder of the previous install, else $LOCALAPPDATA\Programs\Kestrel)
; and of the uninstaller (uninst.exe in the program folder):
;   /S            silent; the site's data (Kestrel.ini, log\, spool\) stays
;   /REMOVEDATA   removes that data as well (the interactive uninstaller asks on a page)
;
; Exit codes: 0 done; 1 cancelled by the user; 2 aborted, nothing replaced (a program file is in
; use: a running agent did not exit, or an update runs).
;
; A running agent holds its executable and the vendor DLLs open, and Windows replaces no file in
; use: copying over them would leave a program folder of mixed versions. So before any file is
; touched the installer and the uninstaller ask the running agent to exit through its own exit
; command (as its tray's "退出系统" does: the request in hand is finished first) and wait for the
; files to be free; when they stay in use, nothing is changed and the run aborts. A silent install
; that ended the agent starts the new one when it is done.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION | PROGRAM_DIR | UPDATE_INI | OUTFILE
  !error "define VERSION, PROGRAM_DIR, UPDATE_INI and OUTFILE (see the head of this file)"
!endif

; The agent's icon (the one of Kestrel.exe) for the installer and the uninstaller.
!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh
!include WinMessages.nsh

!define PRODUCT "Kestrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrel"
; The agent registers itself here at start (value "kestrel", its quoted path).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "kestrel"
; The agent's main window, a dialog; command 1 is its exit ("退出程序").
!define AGENT_WINDOW "QV_AGENT_SNAP"
!define AGENT_EXIT_COMMAND 1
; How long a running agent may take to finish its request in hand and exit: 120 x 250 ms.
!define AGENT_EXIT_POLLS 120
!define EXIT_ABORTED 2
!define ASK_AGENT_EXIT "${PRODUCT} 正在运行，需要先退出它。$\r$\n点击“确定”退出 ${PRODUCT}（正在处理的请求会先完成），然后继续。"
; $R9 holds the name of the file.
!define FILE_IN_USE "$INSTDIR\$R9 正在使用中，无法替换。$\r$\n请退出 ${PRODUCT} 及其更新程序（update.exe）后点击“重试”。"

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION} 安装"
UninstallCaption "${PRODUCT} ${VERSION} 卸载"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"

!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Kestrel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动 ${PRODUCT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_TEXT_TOP "选择要删除的内容。站点数据默认保留，以便重新安装后继续使用。"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "${PRODUCT}"

; The program files, installed and removed together. update1.exe is a new updater the agent's
; next start puts in place: one left from an earlier version would replace the update.exe
; installed here, so it goes too.
!macro KESTREL_PROGRAM_FILES what
  !insertmacro ${what} "Kestrel.exe"
  !insertmacro ${what} "update.exe"
  !insertmacro ${what} "HCNetSDK.dll"
  !insertmacro ${what} "dhnetsdk.dll"
  !insertmacro ${what} "NVSSDK.dll"
  !insertmacro ${what} "NetSDK.dll"
!macroend

; $R9 = the name of the first program file that exists and cannot be opened for writing (held by
; a running program, or read-only), else "". Opened for appending, which changes nothing.
!macro KESTREL_CHECK_IN_USE name
  ${If} $R9 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${name}"
    ClearErrors
    FileOpen $R8 "$INSTDIR\${name}" a
    ${If} ${Errors}
      StrCpy $R9 "${name}"
    ${Else}
      FileClose $R8
    ${EndIf}
  ${EndIf}
!macroend

; 1 once a running agent was asked to exit: a silent install starts the new one at its end, so
; that a site's agent keeps running (the interactive one offers it on its last page).
Var AgentEnded

!macro KESTREL_AGENT_FUNCTIONS un
  Function ${un}FirstFileInUse
    StrCpy $R9 ""
    !insertmacro KESTREL_PROGRAM_FILES KESTREL_CHECK_IN_USE
    !insertmacro KESTREL_CHECK_IN_USE "update1.exe"
  FunctionEnd

  ; Returns when no program file is in use any more, after asking a running agent to exit;
  ; otherwise aborts the section before it has changed anything.
  Function ${un}EndRunningAgent
    Push $R7
    ${Do}
      Call ${un}FirstFileInUse
      ${IfThen} $R9 == "" ${|} ${Break} ${|}
      FindWindow $R7 "#32770" "${AGENT_WINDOW}"
      ${If} $R7 <> 0
        DetailPrint "${PRODUCT} 正在运行，请它退出……"
        MessageBox MB_OKCANCEL|MB_ICONQUESTION "${ASK_AGENT_EXIT}" /SD IDOK IDOK +3
          SetErrorLevel 1
          Quit
        System::Call "user32::PostMessageW(p R7, i ${WM_COMMAND}, p ${AGENT_EXIT_COMMAND}, p 0)"
        StrCpy $AgentEnded 1
        ${For} $R7 1 ${AGENT_EXIT_POLLS}
          Sleep 250
          Call ${un}FirstFileInUse
          ${IfThen} $R9 == "" ${|} ${ExitFor} ${|}
        ${Next}
        ${IfThen} $R9 == "" ${|} ${Break} ${|}
      ${EndIf}
      DetailPrint "$R9 正在使用中，无法替换"
      MessageBox MB_RETRYCANCEL|MB_ICONSTOP "${FILE_IN_USE}" /SD IDCANCEL IDRETRY +3
        SetErrorLevel ${EXIT_ABORTED}
        Abort "$R9 正在使用中，未做任何更改"
    ${Loop}
    Pop $R7
  FunctionEnd
!macroend
!insertmacro KESTREL_AGENT_FUNCTIONS ""
!insertmacro KESTREL_AGENT_FUNCTIONS "un."

!macro KESTREL_INSTALL_FILE name
  File "${PROGRAM_DIR}/${name}"
!macroend
!macro KESTREL_DELETE_FILE name
  Delete "$INSTDIR\${name}"
!macroend

Section "${PRODUCT}" SecProgram
  SectionIn RO
  Call EndRunningAgent
  SetOutPath "$INSTDIR"
  ; Kestrel.ini, log\ and spool\ of an earlier install are the site's: never written here.
  Delete "$INSTDIR\update1.exe"
  !insertmacro KESTREL_PROGRAM_FILES KESTREL_INSTALL_FILE
  File "/oname=update.ini" "${UPDATE_INI}"
  WriteUninstaller "$INSTDIR\uninst.exe"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Kestrel.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Kestrel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninst.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninst.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} ${Silent}
  ${AndIf} $AgentEnded == 1
    Exec '"$INSTDIR\Kestrel.exe"'
  ${EndIf}
SectionEnd

Section "un.程序文件" SecUnProgram
  SectionIn RO
  Call un.EndRunningAgent
  !insertmacro KESTREL_PROGRAM_FILES KESTREL_DELETE_FILE
  Delete "$INSTDIR\update1.exe"
  Delete "$INSTDIR\update.ini"
  ; What an interrupted update left (its hidden staging files).
  Delete "$INSTDIR\.update-*"
  Delete "$INSTDIR\uninst.exe"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The agent's start at logon, when it is this install's (another copy's stays).
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $0 == '"$INSTDIR\Kestrel.exe"'
  ${OrIf} $0 == "$INSTDIR\Kestrel.exe"
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
SectionEnd

Section /o "un.站点数据：配置（Kestrel.ini）、日志（log）和待上传数据（spool）" SecUnData
  Delete "$INSTDIR\Kestrel.ini"
  RMDir /r "$INSTDIR\log"
  RMDir /r "$INSTDIR\spool"
  ; The updater's own settings (its FTP login), kept per user.
  Delete "$APPDATA\kestrel\update.ini"
  RMDir "$APPDATA\kestrel"
SectionEnd

Section "-un.folder"
  ; Only an empty folder goes: whatever else is in it was not put there by this installer.
  RMDir "$INSTDIR"
SectionEnd

Function un.onInit
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecUnData}
  ${EndIf}
FunctionEnd
