#!/usr/bin/env bash
# Regenerates the seed corpus of the QuickTime box reader's fuzz target: tiny
# movies written by GStreamer's QuickTime and MP4 muxers, with the movie box
# after the media data and before it, with and without sound.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/fuzz/corpus/fuzz_qt_boxes"
rm -rf "$out" && mkdir -p "$out"
launch() { timeout 60 gst-launch-1.0 -q "$@" >/dev/null; }

video="videotestsrc num-buffers=2 ! video/x-raw,width=16,height=16,framerate=5/1"
sound="audiotestsrc num-buffers=2 samplesperbuffer=64 ! audio/x-raw,format=S16LE,rate=8000,channels=1"
launch $video ! jpegenc quality=10 ! qtmux ! filesink location="$out/jpeg_moov_last.mov"
launch $video ! jpegenc quality=10 ! qtmux faststart=true ! filesink location="$out/jpeg_moov_first.mov"
launch $sound ! qtmux name=m $video ! jpegenc quality=10 ! m. m. ! filesink location="$out/jpeg_pcm.mov"
launch $sound ! qtmux ! filesink location="$out/pcm_only.mov"
launch $video ! x264enc ! mp4mux faststart=true ! filesink location="$out/h264.mp4"
