#!/usr/bin/env bash
# Runs a Windows program under 64-bit Wine: wine-run.sh PROGRAM.exe [ARGUMENT...]. The emulator
# of the windows preset, for the tests and for CMake's discovery of them. Wine's debug messages
# are off, and the .NET and HTML engines are left out, so that a fresh Wine prefix neither
# prompts to install Mono or Gecko nor writes anything to the console but the program's own.
# Wine's prefix is $WINEPREFIX as given, or Wine's default (~/.wine), made on first use.
set -euo pipefail
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [[ -x /usr/lib/wine/wine64 ]]; then
  exec /usr/lib/wine/wine64 "$@"
fi
exec wine64 "$@"
