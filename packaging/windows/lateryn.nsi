; The Windows installer, built by scripts/package-windows with Debian's makensis:
;   makensis -DVERSION=1.2.3 -DSTAGE=<folder> -DOUTFILE=<setup.exe> [-DHAVE_DESKTOP] lateryn.nsi
; STAGE holds the files to install: lateryn.exe, lateryn.ico, NOTICES.txt and,
; with HAVE_DESKTOP, lateryn-desktop.exe.
;
; A per-user installation: it needs no administrator, so everything it writes
; is under the user's own folders and HKCU, and the uninstaller takes away
; exactly that. /S installs and uninstalls silently; /D=<folder> (last on the
; command line) chooses the folder.

; A 64-bit installer for 64-bit programs: it runs wherever they can.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Lateryn"
!define PROGID "Lateryn.Capsule"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lateryn"
!define CLASSES "Software\Classes"
!define SHORTCUT "$SMPROGRAMS\Lateryn Desktop.lnk"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Lateryn"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "Lateryn maintainers"

!define MUI_ICON "${STAGE}\lateryn.ico"
!define MUI_UNICON "${STAGE}\lateryn.ico"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!ifdef HAVE_DESKTOP
  !define MUI_FINISHPAGE_RUN "$INSTDIR\lateryn-desktop.exe"
!endif
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Section "Install"
  SetShellVarContext current
  ; A folder the installation had to create above its own (a fresh profile has
  ; no Programs folder yet) is the uninstaller's to remove again.
  ${GetParent} "$INSTDIR" $0
  ${IfNot} ${FileExists} "$0\*.*"
    WriteRegStr HKCU "${UNINST_KEY}" "CreatedParent" "$0"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${STAGE}\lateryn.exe"
  File "${STAGE}\lateryn.ico"
  File "${STAGE}\NOTICES.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

!ifdef HAVE_DESKTOP
  File "${STAGE}\lateryn-desktop.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\lateryn-desktop.exe" "" "$INSTDIR\lateryn.ico" 0
  ; .zorb files open in the desktop program.
  WriteRegStr HKCU "${CLASSES}\.zorb" "" "${PROGID}"
  WriteRegStr HKCU "${CLASSES}\.zorb" "Content Type" "application/x-zorb"
  WriteRegStr HKCU "${CLASSES}\.zorb\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKCU "${CLASSES}\${PROGID}" "" "Капсула времени Lateryn"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\DefaultIcon" "" "$INSTDIR\lateryn.ico,0"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\lateryn-desktop.exe" "%1"'
  ; Explorer caches file types: tell it they changed.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
!endif

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "Lateryn maintainers"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\lateryn.ico"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\lateryn.exe"
  Delete "$INSTDIR\lateryn-desktop.exe"
  Delete "$INSTDIR\lateryn.ico"
  Delete "$INSTDIR\NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ReadRegStr $0 HKCU "${UNINST_KEY}" "CreatedParent"
  ${If} $0 != ""
    RMDir "$0"
  ${EndIf}

  Delete "${SHORTCUT}"
  ; The .zorb key is ours when it still names our type; otherwise another
  ; program took the type over since, and only our entry in its list goes.
  ReadRegStr $0 HKCU "${CLASSES}\.zorb" ""
  ${If} $0 == "${PROGID}"
    DeleteRegKey HKCU "${CLASSES}\.zorb"
  ${Else}
    DeleteRegValue HKCU "${CLASSES}\.zorb\OpenWithProgids" "${PROGID}"
  ${EndIf}
  DeleteRegKey HKCU "${CLASSES}\${PROGID}"
  DeleteRegKey HKCU "${UNINST_KEY}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  ; The uninstaller runs from a copy of itself in the temporary folder (so
  ; that uninstall.exe can go), and a running program cannot delete itself: a
  ; hidden command removes the copy's folder once it has ended.
  ${GetFileName} "$EXEDIR" $0
  StrCpy $0 $0 4
  ${If} $0 == "~nsu"
    SetOutPath "$TEMP"
    ExecShell "open" "$SYSDIR\cmd.exe" '/c ping -n 3 127.0.0.1 >nul & rd /s /q "$EXEDIR"' SW_HIDE
  ${EndIf}
SectionEnd
