#!/usr/bin/env bash
# Creates the Wine prefix the Windows tests share: Wine draws the window
# frames itself (Managed=N), and Wine's fonts are in the prefix.
set -euo pipefail
prefix=$1
# winemenubuilder off: no menu entries or icons of the prefix reach the real home.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# A server left from an earlier run of this prefix goes first.
if [ -d "$prefix" ]; then wineserver -k >/dev/null 2>&1 || true; fi
rm -rf "$prefix"
display=:$((200 + RANDOM % 200))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
# Windows 10 (Wine reports build 7601 otherwise): what the caption's theme is decided for.
wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f >/dev/null 2>&1
fonts=$(find /usr/share/wine /usr/lib/wine -type d -name fonts 2>/dev/null | head -n 1)
if [ -n "$fonts" ]; then cp -f "$fonts"/* "$prefix/drive_c/windows/Fonts/" 2>/dev/null || true; fi
wineserver -w
