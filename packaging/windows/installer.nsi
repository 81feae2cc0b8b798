; The per-user Windows installer: no administrator rights, installs into the
; user's Local AppData "Programs\Corvander", a Start-menu entry, an optional
; desktop shortcut, and an entry in "Installed apps" whose uninstaller
; removes what was installed (and the user's data only when asked to).
;
; makensis -DVERSION=0.1.0 -DEXE=corvander.exe -DICON=icon.ico -DOUTFILE=setup.exe
;          [-DSIGN="command that signs %1"] installer.nsi

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define PRODUCT "Corvander"
!define IDENTIFIER "dev.pelloran.corvander"
!define PUBLISHER "pelloran"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define RUNTIME_CLIENTS "Microsoft\EdgeUpdate\Clients"
!define RUNTIME_POLICY "Software\Policies\Microsoft\Edge\WebView2\BrowserExecutableFolder"
!define RUNTIME_DOWNLOAD "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
!define INSTANCE_MUTEX "Local\${IDENTIFIER}.instance"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

; Signing, when the build asks for it: the uninstaller as it is written
; into the installer, then the installer itself.
!ifdef SIGN
  !uninstfinalize '${SIGN}' = 0
  !finalize '${SIGN}' = 0
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\corvander.exe"

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running client is asked to end (it leaves at once, as at a session end)
; and waited for; one that does not end stops the setup with status 2.
!macro CLOSE_RUNNING_CLIENT un
Function ${un}CloseRunningClient
  StrCpy $R1 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r0'
    ${If} $0 P= 0
      Return
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    ${If} $R1 = 0
      FindWindow $R2 "CorvanderShell"
      ${If} $R2 P<> 0
        System::Call 'user32::PostMessageW(p R2, i ${WM_ENDSESSION}, p 1, p 0)'
      ${EndIf}
    ${EndIf}
    IntOp $R1 $R1 + 1
    ${If} $R1 > 50
      MessageBox MB_ICONSTOP "${PRODUCT} is running and could not be closed. Close it and run this again." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    Sleep 100
  ${Loop}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_CLIENT ""
!insertmacro CLOSE_RUNNING_CLIENT "un."

; A release channel's runtime is installed when its client's "pv" is
; neither empty nor 0.0.0.0, per machine (32-bit view, then 64-bit) or per user.
!macro CHANNEL_VERSION GUID
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    SetRegView 32
    ReadRegStr $0 HKLM "SOFTWARE\${RUNTIME_CLIENTS}\${GUID}" "pv"
    SetRegView 64
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\${RUNTIME_CLIENTS}\${GUID}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${RUNTIME_CLIENTS}\${GUID}" "pv"
  ${EndIf}
!macroend

; The program's own rule: a runtime folder set by the variable or the policy
; that Microsoft documents, else the WebView2 Runtime or a Beta, Dev or
; Canary build of Microsoft Edge. $0 is empty when there is none.
Function HasWebView2
  ReadEnvStr $0 WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
  ${If} $0 == ""
    ReadRegStr $0 HKLM "${RUNTIME_POLICY}" "corvander.exe"
  ${EndIf}
  ${If} $0 == ""
    ReadRegStr $0 HKLM "${RUNTIME_POLICY}" "*"
  ${EndIf}
  ${If} $0 == ""
    ReadRegStr $0 HKCU "${RUNTIME_POLICY}" "corvander.exe"
  ${EndIf}
  ${If} $0 == ""
    ReadRegStr $0 HKCU "${RUNTIME_POLICY}" "*"
  ${EndIf}
  ${If} $0 != ""
    Return
  ${EndIf}
  !insertmacro CHANNEL_VERSION "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
  !insertmacro CHANNEL_VERSION "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"
  !insertmacro CHANNEL_VERSION "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"
  !insertmacro CHANNEL_VERSION "{65C35B14-6C1D-4122-AC46-7148CC9D6497}"
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
FunctionEnd

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
  Call HasWebView2
  ${If} $0 == ""
    MessageBox MB_YESNO|MB_ICONEXCLAMATION \
      "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed.$\n$\nOpen its download page now?" \
      /SD IDNO IDNO done
    ExecShell "open" "${RUNTIME_DOWNLOAD}"
    done:
  ${EndIf}
FunctionEnd

Section "-${PRODUCT}" SecProgram
  Call CloseRunningClient
  SetOutPath "$INSTDIR"
  File "/oname=corvander.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\corvander.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvander.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\corvander.exe"
SectionEnd

Section "-un.${PRODUCT}"
  Call un.CloseRunningClient
  Delete "$INSTDIR\corvander.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Unticked by default, and so never in a silent uninstall.
Section /o "un.Also remove my data (logins and saved settings)" SecData
  RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
SectionEnd
