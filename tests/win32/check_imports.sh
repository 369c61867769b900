#!/bin/sh
# Fails unless the program is of the subsystem given (GUI by default, or console) and its imports
# are all DLLs that every Windows has.
# Usage: check_imports.sh OBJDUMP PROGRAM [gui|console]
objdump=$1 program=$2 subsystem=${3:-gui}
headers=$("$objdump" -p "$program") || exit 1
case $subsystem in
  gui) echo "$headers" | grep -q 'Subsystem.*Windows GUI' || { echo "not a GUI program"; exit 1; } ;;
  console) echo "$headers" | grep -q 'Subsystem.*Windows CUI' || { echo "not a console program"; exit 1; } ;;
  *) echo "unknown subsystem $subsystem"; exit 1 ;;
esac
dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$dlls" ] || { echo "no imports found"; exit 1; }
status=0
for dll in $dlls; do
  case $(echo "$dll" | tr 'A-Z' 'a-z') in
    kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | comdlg32.dll | msvcrt.dll | \
      advapi32.dll | shell32.dll | ole32.dll | bcrypt.dll) echo "ok: $dll" ;;
    *) echo "not a Windows DLL: $dll"; status=1 ;;
  esac
done
exit $status
