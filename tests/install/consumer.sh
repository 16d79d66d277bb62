#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses it as a program of
# its own would: builds examples/convert.c through pkg-config and through
# find_package, each against the shared and the static library, runs every
# build on a small BMP picture, and runs the installed tools.
#
#   consumer.sh BUILD_DIR EXAMPLES_DIR
# Environment: CC, CXX (compilers), QOV_CONSUMER_FLAGS (sanitizer flags the
# library was built with, given to the consumer's compile and link too).
set -euo pipefail
build=$(cd "$1" && pwd)
examples=$(cd "$2" && pwd)
cc=${CC:-cc}
cxx=${CXX:-c++}
flags=${QOV_CONSUMER_FLAGS:-}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Fails unless the program loads libqovutil from the prefix.
uses_prefix_lib() {
  local found
  found=$(env -u LD_LIBRARY_PATH ldd "$1" | awk '$1 == "libqovutil.so.0" { print $3 }')
  if [ -z "$found" ] || [ "$(realpath "$found")" != "$(realpath "$libdir/libqovutil.so.0")" ]; then
    fail "$1 loads libqovutil from '$found', not $libdir"
  fi
}
# Runs a command quietly; shows its output when it fails.
quiet() {
  local log=$tmp/last.log
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$*"; }
}

quiet cmake --install "$build" --prefix "$prefix"

# ---- what the prefix holds
pc=$(find "$prefix" -name qovutil.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || fail "no qovutil.pc under $prefix"
libdir=$(dirname "$(dirname "$pc")")
for f in "$libdir/libqovutil.so.0.1" "$libdir/libqovutil.a" "$prefix/include/qovutil.h" \
  "$prefix/include/qovutil/gfile.h" "$prefix/include/qovutil/ogfile.h" \
  "$libdir/cmake/qovutil/qovutilConfig.cmake" "$libdir/cmake/qovutil/qovutilConfigVersion.cmake" \
  "$prefix/bin/qovinfo" "$prefix/bin/qovconv"; do
  [ -s "$f" ] || fail "missing $f"
done
[ "$(readlink "$libdir/libqovutil.so.0")" = libqovutil.so.0.1 ] || fail "libqovutil.so.0 link"
[ "$(readlink "$libdir/libqovutil.so")" = libqovutil.so.0 ] || fail "libqovutil.so link"
readelf -d "$libdir/libqovutil.so.0.1" | grep -q 'SONAME.*\[libqovutil\.so\.0\]' || fail "soname"
# Nothing installed points back into the source or build tree (the static
# library's internal include folder stays behind).
if grep -rlF -e "$build" -e "$(dirname "$examples")" "$libdir/cmake" "$pc"; then
  fail "installed package files name the source or build tree"
fi
grep -qx "prefix=$prefix" "$pc" || fail "qovutil.pc prefix: $(grep '^prefix=' "$pc")"
export PKG_CONFIG_PATH=$libdir/pkgconfig
quiet pkg-config --exists --print-errors 'qovutil >= 0.1'
quiet pkg-config --static --libs qovutil

# A 4 x 2 24-bit BMP: two rows of blue, green, red, white (stored bottom-up, BGR).
pic=$tmp/pic.bmp
{
  printf 'BM\x4e\0\0\0\0\0\0\0\x36\0\0\0'                        # file header: 78 bytes, pixels at 54
  printf '\x28\0\0\0\x04\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x18\0\0\0' # 40-byte header, 4 x 2, 24 bits
  printf '\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0'
  for _ in 1 2; do printf '\xff\0\0\0\xff\0\0\0\xff\xff\xff\xff'; done
} >"$pic"

# ---- the installed tools run from this prefix with the library beside them
info=$(env -u LD_LIBRARY_PATH "$prefix/bin/qovinfo" "$pic") || fail "installed qovinfo on $pic"
grep -q 'size: *4 x 2' <<<"$info" || fail "qovinfo saw: $info"
uses_prefix_lib "$prefix/bin/qovconv"
quiet "$prefix/bin/qovconv" --help

# Runs a built example on the picture into OUTPUT and reads the result back
# with the installed qovinfo.
check_run() {
  local exe=$1 out=$2
  quiet env -u LD_LIBRARY_PATH "$exe" "$pic" "$out"
  [ -s "$out" ] || fail "$exe wrote no $out"
  info=$("$prefix/bin/qovinfo" "$out") || fail "qovinfo cannot read $out"
  grep -q 'size: *4 x 2' <<<"$info" || fail "$out read back as: $info"
}

# ---- pkg-config: the example's Makefile (shared), then a static link
mkdir "$tmp/pc"
quiet make -C "$tmp/pc" -f "$examples/Makefile" VPATH="$examples" CC="$cc" \
  CFLAGS="-O2 -Wall -Wextra -Werror $flags" LDFLAGS="-Wl,-rpath,$libdir $flags"
uses_prefix_lib "$tmp/pc/convert"
check_run "$tmp/pc/convert" "$tmp/pc-shared.flc"

# shellcheck disable=SC2046,SC2086 # flags and pkg-config output are word lists
quiet "$cc" -O2 -Wall -Wextra -Werror $flags -o "$tmp/pc/convert-static" "$examples/convert.c" \
  $(pkg-config --cflags qovutil) $(pkg-config --static --libs qovutil | sed 's/-lqovutil/-l:libqovutil.a/')
if readelf -d "$tmp/pc/convert-static" | grep -q 'NEEDED.*libqovutil'; then
  fail "static pkg-config build needs the shared library"
fi
check_run "$tmp/pc/convert-static" "$tmp/pc-static.png"

# ---- find_package: shared and static
for kind in shared static; do
  static=OFF
  [ "$kind" = static ] && static=ON
  quiet cmake -S "$examples" -B "$tmp/cm-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DQOV_EXAMPLE_STATIC=$static \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
  quiet cmake --build "$tmp/cm-$kind"
  check_run "$tmp/cm-$kind/convert" "$tmp/cm-$kind.bmp"
done
if readelf -d "$tmp/cm-static/convert" | grep -q 'NEEDED.*libqovutil'; then
  fail "static find_package build needs the shared library"
fi
uses_prefix_lib "$tmp/cm-shared/convert"

# A failing run reports it: an input that is not there.
if env -u LD_LIBRARY_PATH "$tmp/cm-shared/convert" "$tmp/none.bmp" "$tmp/none.png" 2>/dev/null; then
  fail "convert succeeded on a missing input"
fi
echo "installed tree at $prefix: pkg-config and find_package builds, shared and static, all ran"
