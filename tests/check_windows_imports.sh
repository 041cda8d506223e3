#!/usr/bin/env bash
# Checks the import table of the Windows program (objdump -p), which Windows resolves before any
# of the program's code runs:
# - none of the DPI calls that Windows 10 before version 1703 lacks (a program importing them
#   does not start there; it looks them up at run time);
# - only libraries among Windows' known DLLs, which it loads from its own folder alone; any other
#   would be looked for beside the program first (those are delay-loaded instead).
# Usage: check_windows_imports.sh objdump program.exe
set -euo pipefail
objdump=$1
exe=$2
failures=0
fail() { echo "$exe: $*" >&2; failures=$((failures + 1)); }

imports=$("$objdump" -p "$exe" | awk '/^The Import Tables/ { on = 1; next } /^The / { on = 0 } on')
[ -n "$imports" ] || fail "no import table"

for call in SetProcessDpiAwarenessContext GetDpiForWindow AdjustWindowRectExForDpi; do
  if grep -qw -- "$call" <<<"$imports"; then fail "imports $call"; fi
done

known="advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32
  msctf msvcrt normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi
  user32 wldap32 ws2_32"
while read -r dll; do
  name=$(tr '[:upper:]' '[:lower:]' <<<"${dll%.[dD][lL][lL]}")
  grep -qw -- "$name" <<<"$known" || fail "imports $dll, which Windows may take from the program's folder"
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$imports")

exit $((failures > 0))
