#!/usr/bin/env bash
# Regenerates the seed corpora of the BMP, PCX and TGA fuzz targets: small
# pictures written by ImageMagick in the variants the readers handle, plus a
# few hand-assembled files for layouts it does not write (run-length coded
# 4-bit BMP, planar 16-colour PCX, 16-bit TGA).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
convert=convert-im6.q16
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

base="$tmp/base.png"
$convert -size 24x16 gradient:red-blue -fill lime -draw 'rectangle 3,3 9,8' \
  -fill yellow -draw 'circle 17,8 20,8' -fill black -draw 'line 0,15 23,0' "PNG24:$base"
alpha=(-alpha on -channel A -fx '(i+j)/(w+h)' +channel)

# Writes hex digits (spaces allowed) as bytes.
hex() { tr -d ' \n' | xxd -r -p >"$1"; }

bmp="$root/fuzz/corpus/fuzz_bmp"
rm -rf "$bmp" && mkdir -p "$bmp"
$convert "$base" -monochrome "BMP3:$bmp/mono.bmp"
$convert "$base" -colors 16 -compress none "BMP3:$bmp/colours16.bmp"
$convert "$base" -type palette -compress RLE "BMP3:$bmp/palette_rle8.bmp"
$convert "$base" -type truecolor "BMP3:$bmp/rgb24.bmp"
$convert "$base" "${alpha[@]}" "BMP:$bmp/rgba32_v5.bmp"
$convert "$base" -define bmp:subtype=RGB565 "BMP:$bmp/rgb565.bmp"
$convert "$base" -colors 16 "BMP2:$bmp/os2_colours16.bmp"
# 6 x 4, 4-bit, run-length coded: a run, an absolute run, a delta, an early end.
hex "$bmp/rle4.bmp" <<'HEX'
424d 5800 0000 0000 0000 4600 0000 2800 0000 0600 0000 0400 0000 0100 0400
0200 0000 0000 0000 0000 0000 0000 0000 0400 0000 0000 0000 0000 0000 ff00
0000 00ff 0000 0000 ff00 0312 0003 1230 0000 0002 0101 0221 0000 0001
HEX

pcx="$root/fuzz/corpus/fuzz_pcx"
rm -rf "$pcx" && mkdir -p "$pcx"
$convert "$base" -type palette "$pcx/palette.pcx"
$convert "$base" -type truecolor "$pcx/rgb24.pcx"
$convert "$base" "${alpha[@]}" "$pcx/rgba32.pcx"
$convert "$base" -monochrome "BMP3:$tmp/mono.bmp"
$convert "$tmp/mono.bmp" "$pcx/mono.pcx"
# 8 x 2, four planes of 1 bit with a 16-entry header table.
{
  printf '0a050101 00000000 07000100 48004800'
  for i in $(seq 0 15); do printf '%02x%02x%02x' $((i * 16)) $((255 - i * 16)) $((i * 8)); done
  printf '00 04 0200 0100'
  printf '00%.0s' $(seq 1 58)
  printf 'c1f0 0f 00 c1ff aa 55 c1cc 33  0f c1f0 c1ff 00 55 aa 33 c1cc'
} | hex "$pcx/planar16.pcx"

tga="$root/fuzz/corpus/fuzz_tga"
rm -rf "$tga" && mkdir -p "$tga"
$convert "$base" -type palette -compress none "$tga/mapped.tga"
$convert "$base" -type palette -compress RLE "$tga/mapped_rle.tga"
$convert "$base" -type truecolor -compress RLE "$tga/rgb24_rle.tga"
$convert "$base" "${alpha[@]}" -compress none "$tga/rgba32.tga"
$convert "$base" "${alpha[@]}" -compress RLE "$tga/rgba32_rle.tga"
$convert "$base" -colorspace gray -compress RLE "$tga/grey_rle.tga"
# 4 x 2, 16 bits with one attribute bit, top-left origin, right to left.
hex "$tga/argb16.tga" <<'HEX'
000002000000000000000000040002001031
1f80 e083 1f7c ff7f 0000 ff83 1ffc e003
HEX

ls -l "$bmp" "$pcx" "$tga"
