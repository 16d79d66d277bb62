#!/usr/bin/env bash
# The built-in sample run: makes a small sample picture and shows what the
# library sees in it, then lists the library's exported functions.
set -euo pipefail
build=${1:-build}
out=out/demo
mkdir -p "$out"
if [ -x "$build/qovinfo" ]; then
  convert-im6.q16 -size 320x240 gradient:navy-orange "$out/sample.png"
  "$build/qovinfo" "$out/sample.png"
fi
echo "Exported functions of $build/libqovutil.so:"
nm -D --defined-only "$build/libqovutil.so" | awk '$2=="T"{print "  "$3}' | sort | column -c 100
