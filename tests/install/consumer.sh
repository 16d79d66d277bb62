#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses it as a program of
# its own would: builds examples/qovcopy.c through pkg-config (qovutil and
# qovutil-static) and through find_package in a C-only CMake project
# (qovutil::qovutil and qovutil::qovutil_static), runs every build on a small
# BMP picture and the README's example command, and runs the installed tools.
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
pc_static=$(dirname "$pc")/qovutil-static.pc
[ -n "$pc" ] || fail "no qovutil.pc under $prefix"
libdir=$(dirname "$(dirname "$pc")")
for f in "$libdir/libqovutil.so.0.1" "$libdir/libqovutil.a" "$prefix/include/qovutil.h" \
  "$prefix/include/qovutil/gfile.h" "$prefix/include/qovutil/ogfile.h" \
  "$pc_static" "$libdir/cmake/qovutil/qovutilConfig.cmake" "$libdir/cmake/qovutil/qovutilConfigVersion.cmake" \
  "$prefix/bin/qovinfo" "$prefix/bin/qovconv"; do
  [ -s "$f" ] || fail "missing $f"
done
[ "$(readlink "$libdir/libqovutil.so.0")" = libqovutil.so.0.1 ] || fail "libqovutil.so.0 link"
[ "$(readlink "$libdir/libqovutil.so")" = libqovutil.so.0 ] || fail "libqovutil.so link"
readelf -d "$libdir/libqovutil.so.0.1" | grep -q 'SONAME.*\[libqovutil\.so\.0\]' || fail "soname"
# Nothing installed points back into the source or build tree (the static
# library's internal include folder stays behind).
if grep -rlF -e "$build" -e "$(dirname "$examples")" "$libdir/cmake" "$pc" "$pc_static"; then
  fail "installed package files name the source or build tree"
fi
for f in "$pc" "$pc_static"; do
  grep -qx "prefix=$prefix" "$f" || fail "$f prefix: $(grep '^prefix=' "$f")"
done
export PKG_CONFIG_PATH=$libdir/pkgconfig
quiet pkg-config --exists --print-errors 'qovutil >= 0.1' 'qovutil-static >= 0.1'
quiet pkg-config --static --libs qovutil qovutil-static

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

# ---- pkg-config: the example's Makefile, shared and static; then the
# README's two commands as written
for module in qovutil qovutil-static; do
  mkdir "$tmp/pc-$module"
  quiet make -C "$tmp/pc-$module" -f "$examples/Makefile" VPATH="$examples" CC="$cc" \
    QOVUTIL=$module CFLAGS="-O2 -Wall -Wextra -Werror $flags" LDFLAGS="-Wl,-rpath,$libdir $flags"
  check_run "$tmp/pc-$module/qovcopy" "$tmp/pc-$module.flc"
done
uses_prefix_lib "$tmp/pc-qovutil/qovcopy"
cp "$examples/qovcopy.c" "$tmp/prog.c"
(
  cd "$tmp"
  # shellcheck disable=SC2046,SC2086 # flags and pkg-config output are word lists
  quiet "$cc" $flags -o prog-shared prog.c $(pkg-config --cflags --libs qovutil) -Wl,-rpath,"$libdir"
  # shellcheck disable=SC2046,SC2086
  quiet "$cc" $flags -o prog-static prog.c $(pkg-config --cflags --libs qovutil-static)
)
uses_prefix_lib "$tmp/prog-shared"
for exe in "$tmp/pc-qovutil-static/qovcopy" "$tmp/prog-static"; do
  if readelf -d "$exe" | grep -q 'NEEDED.*libqovutil'; then
    fail "static pkg-config build $exe needs the shared library"
  fi
done
check_run "$tmp/prog-static" "$tmp/prog-static.png"

# ---- find_package: shared and static
for kind in shared static; do
  static=OFF
  [ "$kind" = static ] && static=ON
  quiet cmake -S "$examples" -B "$tmp/cm-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DQOV_EXAMPLE_STATIC=$static \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
  quiet cmake --build "$tmp/cm-$kind"
  check_run "$tmp/cm-$kind/qovcopy" "$tmp/cm-$kind.bmp"
done
if readelf -d "$tmp/cm-static/qovcopy" | grep -q 'NEEDED.*libqovutil'; then
  fail "static find_package build needs the shared library"
fi
uses_prefix_lib "$tmp/cm-shared/qovcopy"

# The README's example command, as written, in a folder of three stills.
mkdir "$tmp/readme"
for i in 1 2 3; do
  quiet "$prefix/bin/qovconv" --quiet --yes "$pic" "$tmp/readme/shot000$i.png"
done
(cd "$tmp/readme" && PATH=$tmp/cm-static:$PATH quiet qovcopy 'shot????.png*1-3' anim.flc)
info=$("$prefix/bin/qovinfo" "$tmp/readme/anim.flc") || fail "qovinfo cannot read the README's anim.flc"
grep -q 'frames: *3' <<<"$info" || fail "the README's anim.flc read back as: $info"

# A failing run reports it: an input that is not there.
if env -u LD_LIBRARY_PATH "$tmp/cm-shared/qovcopy" "$tmp/none.bmp" "$tmp/none.png" 2>/dev/null; then
  fail "qovcopy succeeded on a missing input"
fi
echo "installed tree at $prefix: pkg-config and find_package builds, shared and static, all ran"
