#!/usr/bin/env bash
# Builds the host with the Microsoft toolchain's LLVM counterparts and runs it
# under Wine against the Windows build of the library.
#   build-and-run.sh WINDOWS_BUILD_DIR WORK_DIR
# The public headers are also compiled alone as C++14 and C++17 at /W4 /WX.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
work=$2
mkdir -p "$work"
cd "$work"

cl=(clang-cl-14 --target=i686-pc-windows-msvc /nologo /W4 /WX /GS- /GR- /O1 /Zl
    "/I$source_dir/include" /clang:-ffreestanding)
for std in c++14 c++17; do
  "${cl[@]}" /std:$std /c /Fo"host-$std.obj" -- "$here/host.cpp"
done

llvm-dlltool-14 -m i386 -k -d "$here/kernel32.def" -l kernel32.lib
lld-link /nologo /entry:HostMain /subsystem:console /nodefaultlib /machine:x86 /out:host.exe \
         host-c++14.obj "$build/lib/candev.lib" kernel32.lib

cp "$build/bin/candev.dll" .
WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$build/wineprefix}" wine ./host.exe | tr -d '\r'
