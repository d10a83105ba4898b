; The Windows installer, built by makensis from installer.cmake (CPack's
; External generator) with the files CPack staged for the zip:
;   VERSION, PUBLISHER, ICON, INSTALL_FILES, UNINSTALL_FILES, OUTFILE.
; Per user by default, so no administrator rights are asked for: into
; %LOCALAPPDATA%\Programs\quorvel, the user's Start menu and "Apps &
; features" under HKCU. With /AllUsers (from an elevated run) into Program
; Files, the common Start menu and HKLM. /S installs and uninstalls silently,
; /D=FOLDER (last on the line) picks the folder.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel user

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define PRODUCT "quorvel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define UNINSTALLER "uninstall.exe"
; Where the program's --register puts its verb, read back to see whether the
; Explorer integration the uninstaller removes is this installation's.
!define VERB_COMMAND_KEY "Software\Classes\SystemFileAssociations\.png\shell\quorvel.makeicon\command"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 the quorvel developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\quorvel.exe"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; "1" for an all-users installation (/AllUsers).
Var AllUsers

!macro READ_SCOPE UN
Function ${UN}ReadScope
  StrCpy $AllUsers 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AllUsers" $1
  ${IfNot} ${Errors}
    UserInfo::GetAccountType
    Pop $1
    ${If} $1 != "Admin"
      MessageBox MB_OK|MB_ICONSTOP "/AllUsers needs administrator rights: run this elevated." /SD IDOK
      ; ERROR_ELEVATION_REQUIRED
      SetErrorLevel 740
      Quit
    ${EndIf}
    StrCpy $AllUsers 1
    SetShellVarContext all
  ${EndIf}
FunctionEnd
!macroend
!insertmacro READ_SCOPE ""
!insertmacro READ_SCOPE "un."

Function .onInit
  ; /D= and InstallDirRegKey set $INSTDIR before this; only the per-user
  ; default is replaced by the all-users one.
  ; (Read before ReadScope: for all users $LOCALAPPDATA is another folder.)
  StrCpy $2 "$INSTDIR"
  StrCpy $3 "$LOCALAPPDATA\Programs\${PRODUCT}"
  Call ReadScope
  ${If} $AllUsers == 1
  ${AndIf} $2 == $3
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
      StrCpy $INSTDIR "$0"
    ${Else}
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "quorvel (the program, the command line and README)" SecProgram
  SectionIn RO
  !include "${INSTALL_FILES}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quorvel.exe" "" "$INSTDIR\quorvel.exe" 0

  ; "Apps & features"; SHCTX is HKCU, or HKLM for all users.
  ${If} $AllUsers == 1
    StrCpy $0 " /AllUsers"
  ${Else}
    StrCpy $0 ""
  ${EndIf}
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorvel.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"$0'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S$0'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  IntFmt $1 "0x%08X" $1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $1
SectionEnd

; The program registers itself, as `quorvel.exe --register` does for the zip,
; so the verbs come from one table. Always for the user who installs.
Section "Explorer: $\"Make icon$\" on images and Send To" SecExplorer
  ExecWait '"$INSTDIR\quorvel.exe" --register' $0
  ${If} $0 != 0
    DetailPrint "quorvel.exe --register failed ($0)"
  ${EndIf}
SectionEnd

Section "Uninstall"
  ; The Explorer integration goes when it is this installation's (a copy from
  ; the zip registered later keeps its own).
  ReadRegStr $0 HKCU "${VERB_COMMAND_KEY}" ""
  ${If} $0 == '"$INSTDIR\quorvel.exe" "%1"'
    ExecWait '"$INSTDIR\quorvel.exe" --unregister'
  ${EndIf}
  !include "${UNINSTALL_FILES}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  ; The per-user programs folder, when the installer made it and nothing
  ; else uses it now (RMDir removes only an empty folder).
  ${If} $AllUsers != 1
    RMDir "$LOCALAPPDATA\Programs"
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  DeleteRegKey /ifempty SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall"
SectionEnd

Function un.onInit
  Call un.ReadScope
FunctionEnd
