#!/usr/bin/env bash
# Runs the Windows tool, candev.exe, under Wine in place of the native
# candev, for the tool's own test cases: arguments, exit status, standard
# output and standard error pass through; the console's CR LF line ends
# become LF, and paths the tool prints in Wine's form for the Unix root
# (Z:\tmp\x) in the Unix form again (/tmp/x), so that the same expected
# texts hold.
#   CANDEV_EXE   path of candev.exe
#   WINEPREFIX   a prefix with a running wineserver (cmake/wine-session.sh)
set -u
out=$(mktemp) err=$(mktemp)
WINEDEBUG=-all wine "$CANDEV_EXE" "$@" >"$out" 2>"$err" </dev/null
status=$?
unwine() { tr -d '\r' | perl -pe 's{Z:((?:\\[^\\\s]+)+)}{$1 =~ tr|\\|/|r}ge'; }
unwine <"$out"
unwine <"$err" >&2
rm -f "$out" "$err"
exit $status
