; The Windows installer of mekto and pitool, made by scripts/windows.sh
; package with NSIS (makensis) from the staged files:
;   makensis -DSTAGE=DIR -DVERSION=X.Y.Z -DOUTFILE=FILE packaging/windows/mekto.nsi
; For the current user alone, without an administrator: the programs, the
; thumbnail provider's DLL and the texts go into the user's own program
; folder, `pitool register` gives Pi and GRA files to pitool view and to
; the thumbnail provider, and the uninstaller, listed in the user's
; Programs and Features, runs `pitool unregister` and takes away every
; file and key the installer made.
!include LogicLib.nsh

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef STAGE | VERSION | OUTFILE
  !error "STAGE, VERSION and OUTFILE must be defined"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Mekto"

Name "mekto ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Mekto"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "mekto and pitool"
  SetOutPath "$INSTDIR"
  File "${STAGE}/mekto.exe"
  File "${STAGE}/pitool.exe"
  File "${STAGE}/pitool-thumbnails.dll"
  File "${STAGE}/README.md"
  File "${STAGE}/COPYRIGHT.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "mekto and pitool"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "the MEKTO maintainers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ExecWait '"$INSTDIR\pitool.exe" register' $0
  ${If} $0 != 0
    DetailPrint "pitool register failed ($0): Pi and GRA files are not given to pitool"
    SetErrorLevel 2
  ${EndIf}
SectionEnd

Section "Uninstall"
  ExecWait '"$INSTDIR\pitool.exe" unregister' $0
  ${If} $0 != 0
    DetailPrint "pitool unregister failed ($0)"
  ${EndIf}
  ; Explorer may hold the DLL: it goes at the next start then.
  Delete /REBOOTOK "$INSTDIR\pitool-thumbnails.dll"
  Delete "$INSTDIR\mekto.exe"
  Delete "$INSTDIR\pitool.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\COPYRIGHT.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
