#!/usr/bin/env bash
# Checks audiolib-play from outside: gapless and overlapped joins, to a raw file and
# through an ALSA PCM that writes what it is given to a file.
set -euo pipefail
play=${1:?audiolib-play}
media=${2:?media dir}
work=${3:?work dir}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
fail=0
decode() { ffmpeg -nostdin -v error -i "$1" -f f32le -; }
check() {  # name expected-file actual-file
  if cmp -s "$2" "$3"; then echo "ok   $1"; else echo "FAIL $1 ($(stat -c%s "$2") vs $(stat -c%s "$3") bytes)"; fail=1; fi
}
cut=66151
total=132300

# FLAC halves cut inside a frame give back the whole file, sample for sample.
decode "$media/signal.flac" > "$work/whole.f32"
"$play" --raw "$work/flac.f32" "$media/half-a.flac" "$media/half-b.flac" > /dev/null
check "flac halves, raw" "$work/whole.f32" "$work/flac.f32"

# The same through --device and the capture PCM of our ALSA configuration.
rm -f "$work/device.raw"
ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$here/asound-capture.conf" \
  "$play" --device "capture:FILE=$work/device.raw" "$media/half-a.flac" "$media/half-b.flac" > /dev/null
check "flac halves, device" "$work/whole.f32" "$work/device.raw"

# MP3 halves: each half exactly as FFmpeg decodes it, back to back.
{ decode "$media/half-a.mp3"; decode "$media/half-b.mp3"; } > "$work/mp3-expected.f32"
"$play" --raw "$work/mp3.f32" "$media/half-a.mp3" "$media/half-b.mp3" > /dev/null
check "mp3 halves" "$work/mp3-expected.f32" "$work/mp3.f32"

# AAC halves in MP4: each half cut to its true length.
{ decode "$media/half-a.m4a" | head -c $((cut * 8)); decode "$media/half-b.m4a" | head -c $(((total - cut) * 8)); } \
  > "$work/aac-expected.f32"
"$play" --raw "$work/aac.f32" "$media/half-a.m4a" "$media/half-b.m4a" > /dev/null
check "aac halves" "$work/aac-expected.f32" "$work/aac.f32"

# An overlap of 500 ms makes the output exactly 500 ms shorter.
"$play" --raw "$work/overlap.f32" --overlap 500 "$media/half-a.flac" "$media/half-b.flac" > /dev/null
gapless=$(stat -c%s "$work/flac.f32")
overlapped=$(stat -c%s "$work/overlap.f32")
if [ $((gapless - overlapped)) -eq $((22050 * 8)) ]; then echo "ok   overlap 500 ms"; else
  echo "FAIL overlap: $gapless vs $overlapped bytes"; fail=1; fi

# Devices are listed: no sound, then the default PCM.
list=$("$play" --list-devices)
if echo "$list" | grep -q $'^0\t' && echo "$list" | grep -q $'^1\tdefault\t.*default'; then echo "ok   list devices"; else
  echo "FAIL list devices: $list"; fail=1; fi
# A PCM that cannot take the audio fails the device: the tool says so and exits non-zero.
if "$play" --device "file:FILE=/dev/full,FORMAT=raw" "$media/half-a.flac" > /dev/null 2> "$work/fail.txt"; then
  echo "FAIL device failure not reported"; fail=1
elif grep -q "device failed" "$work/fail.txt"; then echo "ok   device failure"; else
  echo "FAIL device failure: $(cat "$work/fail.txt")"; fail=1; fi
exit $fail
