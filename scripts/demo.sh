#!/usr/bin/env bash
# The built-in sample run: makes a numbered sequence of stills, converts it
# into a FLIC animation (8-bit, palettes made from the pictures), converts the
# animation back into numbered PNG stills, and shows what the library sees in
# each file. Then it makes a short two-tone sound with sox and converts two
# seconds of it into an 11025 Hz 8-bit mono WAV file, and writes the sequence
# as an AVI file (Motion-JPEG) with a generated tone as its sound. Last it
# writes a generated Zelk movie with pictures and sound and converts it into a
# FLIC animation, numbered PNG stills, a WAV file of its sound and an AVI file
# with both.
set -euo pipefail
build=${1:-build}
out=out/demo
rm -rf "$out"
mkdir -p "$out"

echo "== making a sample sequence: $out/shot0001.png ... shot0024.png"
for i in $(seq 1 24); do
  n=$(printf '%04d' "$i")
  x=$((20 + i * 11))
  convert-im6.q16 -size 320x200 gradient:navy-orange \
    -fill white -draw "circle $x,100 $((x + 18)),100" \
    -fill '#3c8' -draw "rectangle 10,$((150 - i * 4)) 60,190" "$out/shot$n.png"
done

echo "== qovinfo on the sequence"
"$build/qovinfo" "$out/shot????.png*1-24"

echo "== qovconv: sequence -> FLIC"
"$build/qovconv" "$out/shot????.png*1-24" "$out/sample.flc" /F12
"$build/qovinfo" "$out/sample.flc"

echo "== qovconv: FLIC -> PNG stills, scaled to half size"
"$build/qovconv" "$out/sample.flc" "$out/back.png" '/(-0.5' '/)-1'

echo "== qovconv: a 4 s two-tone sound (44100 Hz 16-bit stereo, made by sox)"
echo "   -> seconds 1 to 3 of it as an 11025 Hz 8-bit mono WAV"
sox -n -r 44100 -b 16 -c 2 "$out/tones.wav" synth 4 sine 440 sine 660
"$build/qovconv" "$out/tones.wav" "$out/tones-small.wav" /R11025 /B8 /C1 /S1000 /E3000
"$build/qovinfo" "$out/tones-small.wav"

echo "== qovconv: sequence + a 2 s tone (22050 Hz 16-bit mono, made by sox) -> AVI"
sox -n -r 22050 -b 16 -c 1 "$out/tone.wav" synth 2 sine 523
"$build/qovconv" --codec mjpeg --quality 90 --sound "$out/tone.wav" "$out/shot????.png*1-24" \
  "$out/sample.avi" /F12
gst-launch-1.0 -q filesrc location="$out/sample.avi" ! avidemux name=d \
  d.video_0 ! queue ! jpegdec ! fakesink d.audio_0 ! queue ! fakesink &&
  echo "   GStreamer plays its pictures and its sound"

echo "== a generated Zelk movie (160x96, 15 fps, 2 s, with a 22050 Hz stereo tone): $out/movie.zlk"
"$build/zelk_demo_movie" "$out/movie.zlk"
"$build/qovinfo" "$out/movie.zlk"
echo "== qovconv: Zelk movie -> FLIC, its sound -> WAV, its pictures -> PNG stills"
"$build/qovconv" "$out/movie.zlk" "$out/movie.flc"
"$build/qovinfo" "$out/movie.flc"
gst-launch-1.0 -q filesrc location="$out/movie.flc" ! decodebin ! fakesink &&
  echo "   GStreamer plays its pictures"
"$build/qovconv" "$out/movie.zlk" "$out/movie.wav"
"$build/qovinfo" "$out/movie.wav"
"$build/qovconv" "$out/movie.zlk" "$out/movie.png"
echo "== qovconv: Zelk movie, pictures and sound -> AVI (the typical run)"
"$build/qovconv" --codec mjpeg --quality 90 "$out/movie.zlk" "$out/movie.avi"
"$build/qovinfo" "$out/movie.avi"

echo "== a WebM movie made by GStreamer (VP8 320x240, 30 fps, 2 s, Vorbis sound): $out/clip.webm"
gst-launch-1.0 -q webmmux name=m ! filesink location="$out/clip.webm" \
  videotestsrc num-buffers=60 pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! \
  vp8enc deadline=1 ! m. \
  audiotestsrc num-buffers=86 ! audio/x-raw,rate=44100,channels=2 ! vorbisenc ! m.
"$build/qovinfo" "$out/clip.webm"
echo "== qovconv: WebM movie, pictures and sound -> AVI, and scaled to half size -> FLIC"
"$build/qovconv" "$out/clip.webm" "$out/clip.avi"
"$build/qovinfo" "$out/clip.avi"
"$build/qovconv" "$out/clip.webm" "$out/clip.flc" '/(-0.5' '/)-1'

echo
echo "Results are in $out/: sample.avi (play it with: gst-play-1.0 $out/sample.avi),"
echo "sample.flc (play it with any FLIC player, e.g."
echo "gst-play-1.0 $out/sample.flc), back00.png ... back23.png, and"
echo "tones-small.wav (play it with: play $out/tones-small.wav); from the Zelk"
echo "movie movie.zlk: movie.avi (gst-play-1.0 $out/movie.avi), movie.flc"
echo "(gst-play-1.0 $out/movie.flc), movie.wav (play $out/movie.wav) and"
echo "movie00.png ... movie29.png; from the WebM movie clip.webm: clip.avi and"
echo "clip.flc (gst-play-1.0 $out/clip.avi)."
