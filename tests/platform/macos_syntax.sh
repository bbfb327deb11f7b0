#!/bin/sh
# Compiles every macOS-only source under src/ (*.mm, *_mac.cpp) for syntax, as the macOS build
# would (Objective-C++ with ARC), against GNUstep's AppKit and Foundation and the Qt headers.
# The sources are found anew on every run, so a new one is checked without touching this test.
# usage: macos_syntax.sh clang++ source-dir qt-include-dir...
set -u
if [ "$#" -lt 3 ]; then
    echo "usage: $0 clang++ source-dir qt-include-dir..." >&2
    exit 2
fi
cxx=$1
root=$2
shift 2

for tool in "$cxx" gnustep-config gcc; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$0: $tool is missing (scripts/install-deps installs it)" >&2
        exit 1
    fi
done

# GNUstep's defines and header folders, without the flags meant for building with gcc.
gnustep=""
for flag in $(gnustep-config --objc-flags); do
    case "$flag" in
        -I.) ;;
        -D*|-I*) gnustep="$gnustep $flag" ;;
    esac
done
# GNUstep's headers include the runtime's <objc/...>, which comes with gcc's libobjc.
objc_dir=$(gcc -print-file-name=include)
if [ ! -f "$objc_dir/objc/objc.h" ]; then
    echo "$0: objc/objc.h not found under $objc_dir" >&2
    exit 1
fi

common="-std=c++17 -fsyntax-only -fPIC -I$root/tests/platform/macos-sdk -include $root/tests/platform/macos-sdk/MacSdk.h -I$root/src"
# Each Qt folder once; the compiler's own system folders stay where it searches them.
for dir in "$@"; do
    case "$dir" in /usr/include|/usr/local/include) continue ;; esac
    case " $common " in *" -isystem $dir "*) continue ;; esac
    common="$common -isystem $dir"
done

sources=$(find "$root/src" -type f \( -name '*.mm' -o -name '*_mac.cpp' \) | sort)
if [ -z "$sources" ]; then
    echo "$0: no macOS source found under $root/src" >&2
    exit 1
fi

failed=0
for source in $sources; do
    case "$source" in
        *.mm) flags="-x objective-c++ -fobjc-arc -fobjc-runtime=macosx $gnustep -idirafter $objc_dir" ;;
        *) flags="-x c++" ;;
    esac
    # shellcheck disable=SC2086
    if "$cxx" $common $flags "$source"; then
        echo "ok      ${source#"$root"/}"
    else
        echo "FAILED  ${source#"$root"/}"
        failed=1
    fi
done
exit "$failed"
