#!/usr/bin/env bash
# Generates the audio files the audiolib tests decode, into $1 (small: a few seconds each).
set -euo pipefail
out=${1:?usage: make-media.sh OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"
# Made once per build tree; the script's own changes make it again.
if [ -f ready ] && [ ready -nt "$here/make-media.sh" ] && [ ready -nt "$here/make-dsf.py" ]; then exit 0; fi
ff() { ffmpeg -nostdin -v error -y "$@"; }

# 3 s of two tones plus a little noise, so that no frame is silent or periodic.
ff -f lavfi -i "aevalsrc=0.4*sin(2*PI*440*t)+0.2*sin(2*PI*1250*t+1)|0.3*sin(2*PI*660*t)+0.1*sin(2*PI*3000*t):s=44100:d=3" \
   -f lavfi -i "anoisesrc=a=0.02:c=white:r=44100:d=3:seed=7" \
   -filter_complex "[1]aformat=channel_layouts=stereo[n];[0][n]amix=inputs=2:normalize=0" -c:a pcm_s16le signal.wav

ff -i signal.wav -c:a flac signal.flac
ff -i signal.wav -c:a libmp3lame -b:a 192k signal.mp3
ff -i signal.wav -c:a aac -b:a 160k -video_track_timescale 44100 signal.m4a
ff -i signal.wav -c:a alac signal-alac.m4a
ff -i signal.wav -c:a libvorbis -q:a 4 signal.ogg
ff -i signal.wav -ar 48000 -c:a libopus -b:a 128k signal.opus
ff -i signal.wav -c:a pcm_s16be signal.aiff
ff -i signal.wav -c:a wavpack signal.wv
ff -i signal.wav -c:a pcm_f32le signal-float.wav
python3 "$here/make-dsf.py" signal.dsf

# Two halves cut at a sample that is not on a frame boundary.
cut=66151
ff -i signal.wav -af "atrim=end_sample=$cut" -c:a pcm_s16le half-a.wav
ff -i signal.wav -af "atrim=start_sample=$cut,asetpts=N/SR/TB" -c:a pcm_s16le half-b.wav
for h in a b; do
  ff -i half-$h.wav -c:a flac half-$h.flac
  ff -i half-$h.wav -c:a libmp3lame -b:a 192k half-$h.mp3
  ff -i half-$h.wav -c:a aac -b:a 160k -video_track_timescale 44100 half-$h.m4a
done
# A file at another rate, for resampling into the mixer.
ff -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=1" -ac 2 -c:a pcm_s16le tone48k.wav
# A mono file, for devices that take two channels only.
ff -i half-a.wav -ac 1 -c:a flac mono.flac
touch ready
