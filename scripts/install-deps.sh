#!/usr/bin/env bash
# Installs every Debian package that building, running and testing pasteurizer-sim needs.
# Safe to run again: apt-get skips what is already there. Needs root (or sudo).
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  clang-format clang-tidy
  # window and the trend chart (Qt Charts needs the OpenGL module's development files, which Debian
  # leaves out of its dependencies)
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev qt6-svg-dev libgl-dev libglx-dev libxkbcommon-dev
  # the X display's check before the window toolkit starts
  libxcb1-dev
  fontconfig fonts-liberation
  # check files, fault scenarios and scripted controllers (TOML), their conditions (expressions)
  libtomlplusplus-dev libmuparser-dev
  # GPIO lines of a Linux board, and the raw-I/O capability
  libgpiod-dev libcap-dev
  # a simulated AVR board running the student's firmware (libsimavr), and the test firmware: C through
  # avr-gcc and avr-libc, an Arduino sketch through arduino-mk and through arduino-builder (the Arduino
  # IDE's builder, which arduino-mk's IDE brings anyway) and the Arduino core
  simavr libsimavr-dev libelf-dev gcc-avr avr-libc arduino-mk arduino-builder arduino-core-avr
  # sound
  libsdl2-dev libsdl2-mixer-dev libasound2-dev libfluidsynth3 timgm6mb-soundfont sox espeak-ng
  # controllers on the network (pymodbus.client imports serial_asyncio, which Debian only recommends)
  libmodbus-dev python3-pymodbus python3-serial-asyncio
  # the lab's MQTT broker (--lab): the client library, JSON, the faults' sealing, and in tests the broker
  # and a Python client that seals as the lab page does
  libmosquitto-dev nlohmann-json3-dev libsodium-dev mosquitto mosquitto-clients python3-paho-mqtt python3-nacl
  # a serial line in tests: a pseudo-terminal pair and an independent Modbus RTU master
  socat mbpoll
  # a compiler cache for builds after the first, and a faster linker
  ccache lld
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # instructions per tick (benchmarks/tick_instructions.sh)
  valgrind
  xvfb xauth x11-utils imagemagick
  # typing into a window on the virtual X server (the Serial Monitor's test)
  xdotool
  # independent readers of the trace files, and the manual page
  sigrok-cli gtkwave help2man
  # the class report's HTML checked by a validator
  tidy
  # the Debian package (scripts/package.sh): CPack's dependency computation and its check
  dpkg-dev file lintian
  # the lab page's test in headless Chromium
  chromium chromium-driver python3-selenium
)
# The lab page is bundled with npm (node 18 or later); Debian's nodejs and npm, unless a node of one's own
# (NodeSource's, say, which brings its own npm) is installed already.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
