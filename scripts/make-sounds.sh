#!/usr/bin/env bash
# Makes the simulator's sound files in data/ from nothing but sox, espeak-ng and a small tune writer:
#   open-heineken.wav           greeting: a bottle cap pops, the beer fizzes, a voice says "Welcome!"
#   filling-heineken.wav        drain pump starts: a motor spins up over a pour, "Pump on"
#   37MAMBO.MID                 the MIDI test tune (scripts/make_tune.py)
#   Sounds/inletOpen.wav        inlet valve opens: a valve clunk, rushing water, "Inlet open"
#   Sounds/clockChimes.wav      tank full and temperature limits: four clock-bell chimes
#   Sounds/thank_you.wav        tank drained: two rising bells and "Thank you!"
#   Sounds/alarm.wav            boiling and freezing: a two-tone alarm
# Every wave file is 22050 Hz, mono, 16-bit and starts on its first sound (no lead-in silence), so a cue
# is heard the moment it is started. The same tools give the same bytes on every run (sox -R).
# Usage: scripts/make-sounds.sh [OUTPUT_DIR]   (default: data/ of this repository)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-data}"
mkdir -p "$out/Sounds"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fmt=(-r 22050 -c 1 -b 16 -e signed-integer)
sx() { sox -R -V1 "$@"; }

# speak FILE TEXT VOICE SPEED PITCH: a spoken phrase, trimmed of espeak's leading and trailing silence.
speak() {
    espeak-ng -v "$3" -s "$4" -p "$5" -w "$work/raw.wav" "$2"
    sx "$work/raw.wav" "${fmt[@]}" "$1" silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse \
        norm -3
}

# bell FILE HZ SECONDS: a struck bell: a fundamental, its octave and an inharmonic partial, dying away.
bell() {
    local f="$2" t="$3"
    sx -r 22050 -c 3 -n "${fmt[@]}" "$1" \
        synth "$(awk "BEGIN{print $t*2.5}")" sine "$f" sine "$(awk "BEGIN{print $f*2.76}")" \
        sine "$(awk "BEGIN{print $f*2}")" remix 1v0.6,2v0.15,3v0.25 \
        fade l 0.003 "$(awk "BEGIN{print $t*2.5}")" "$(awk "BEGIN{print $t*2.5}")" \
        trim 0 "$t" fade t 0 "$t" 0.08
}

# --- greeting: pop, fizz, "Welcome!"
sx -n "${fmt[@]}" "$work/pop.wav" synth 0.06 pinknoise fade q 0.001 0.06 0.055 highpass 900 gain -2
sx -n "${fmt[@]}" "$work/fizz.wav" synth 1.0 whitenoise highpass 3500 tremolo 23 40 \
    fade q 0.02 1.0 0.8 gain -14
speak "$work/welcome.wav" "Welcome!" en-us+m3 150 55
sx "$work/pop.wav" "$work/fizz.wav" "$work/greet-fx.wav"
sx -m "$work/greet-fx.wav" "|sox -R $work/welcome.wav -p pad 0.45" "${fmt[@]}" "$out/open-heineken.wav" \
    norm -1

# --- pump start: a motor spinning up with liquid pouring, "Pump on"
sx -n "${fmt[@]}" "$work/motor.wav" synth 1.6 sawtooth 40-140 sawtooth 80-280 remix 1v0.6,2v0.3 \
    lowpass 900 fade q 0.05 1.6 0.3 gain -10
sx -n "${fmt[@]}" "$work/pour.wav" synth 1.6 brownnoise bandpass 600 400h tremolo 9 60 \
    fade q 0.2 1.6 0.4 gain -4
speak "$work/pumpon.wav" "Pump on" en-us 160 45
sx -m "$work/motor.wav" "$work/pour.wav" "|sox -R $work/pumpon.wav -p pad 0.3" "${fmt[@]}" \
    "$out/filling-heineken.wav" norm -1

# --- inlet open: a valve clunk, rushing water, "Inlet open"
sx -n "${fmt[@]}" "$work/clunk.wav" synth 0.08 sine 110 fade q 0.001 0.08 0.07 gain -1
sx -n "${fmt[@]}" "$work/rush.wav" synth 1.5 pinknoise lowpass 2500 fade q 0.25 1.5 0.5 gain -15
speak "$work/inlet.wav" "Inlet open" en-us 160 50
sx "$work/clunk.wav" "$work/rush.wav" "$work/valve-fx.wav"
sx -m "$work/valve-fx.wav" "|sox -R $work/inlet.wav -p pad 0.25" "${fmt[@]}" "$out/Sounds/inletOpen.wav" \
    norm -1

# --- chimes: four bells of a clock's quarter chime, the last one left to ring
notes=(415.30 369.99 329.63 246.94) # G#4 F#4 E4 B3
parts=()
for i in "${!notes[@]}"; do
    bell "$work/bell$i.wav" "${notes[$i]}" 1.1
    parts+=("|sox -R $work/bell$i.wav -p pad $(awk "BEGIN{print $i*0.38}")")
done
sx -m "${parts[@]}" "${fmt[@]}" "$out/Sounds/clockChimes.wav" norm -1

# --- thank you: two rising bells, then the voice
bell "$work/ding1.wav" 1046.50 0.6 # C6
bell "$work/ding2.wav" 1567.98 0.7 # G6
speak "$work/thanks.wav" "Thank you!" en-us+f3 150 60
sx -m "$work/ding1.wav" "|sox -R $work/ding2.wav -p pad 0.16" "|sox -R $work/thanks.wav -p pad 0.45" \
    "${fmt[@]}" "$out/Sounds/thank_you.wav" norm -1

# --- alarm: four rounds of a high and a low square tone
tones=()
for _ in 1 2 3 4; do
    tones+=("|sox -R -n -p synth 0.18 square 988 fade q 0.005 0.18 0.01"
            "|sox -R -n -p synth 0.18 square 740 fade q 0.005 0.18 0.01")
done
sx "${tones[@]}" "${fmt[@]}" "$work/alarm.wav" lowpass 4000 gain -8
sx "$work/alarm.wav" "$out/Sounds/alarm.wav" norm -1

# --- the MIDI tune
python3 scripts/make_tune.py "$out/37MAMBO.MID"

for f in "$out"/open-heineken.wav "$out"/filling-heineken.wav "$out"/Sounds/*.wav; do
    printf '%-32s %5.2f s\n' "${f#"$out"/}" "$(soxi -D "$f")"
done
du -cb "$out"/*.wav "$out"/*.MID "$out"/Sounds/*.wav | tail -1
