#!/usr/bin/env bash
# The Debian package end to end, as a lab PC gets it: scripts/package.sh builds it (lintian errors fail
# it), apt installs it with its dependencies, the installed program answers --version and grades a
# headless batch with the installed check file and sounds, then `dpkg -r` leaves only the lab's defaults
# and `dpkg -P` removes those too.
#
# It installs into this machine's /usr, so it runs only as root on a machine with no pasteurizer-sim
# package of its own (CI's throwaway machine), and says why it skips otherwise (exit status 77).
#   tests/packaging/package_test.sh [PACKAGE.deb]   # without a package: scripts/package.sh builds one
#   tests/packaging/package_test.sh BUILD_DIR       # packs a tree built for the package (build/ci)
set -euo pipefail
cd "$(dirname "$0")/../.."

skip() {
  echo "package_test: SKIPPED: $*"
  exit 77
}
fail() {
  echo "package_test: FAILED: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || skip "installing the package needs root; run it as root on a machine you can spare"
if status=$(dpkg-query -W -f='${db:Status-Status}' pasteurizer-sim 2>/dev/null) && [ "$status" != not-installed ]; then
  skip "a pasteurizer-sim package is already on this machine ($status); it is left as it is"
fi

if [ $# -ge 1 ] && [ -d "$1" ]; then
  deb=$(realpath "$(scripts/package.sh --tree "$1" | tail -n 1)")
elif [ $# -ge 1 ]; then
  deb=$(realpath "$1")
else
  deb=$(realpath "$(scripts/package.sh | tail -n 1)")
fi
[ -f "$deb" ] || fail "no package at $deb"

work=$(mktemp -d)
installed_by_us=0
cleanup() {
  if [ "$installed_by_us" = 1 ]; then
    dpkg -P pasteurizer-sim >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Install: apt fetches whatever the package depends on.
installed_by_us=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install $deb"; }
grep -q 'sudo usermod -aG lp STUDENT' "$work/apt.log" || fail "the note on groups was not printed on installation"

dpkg -L pasteurizer-sim | sort >"$work/files"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for f in /usr/bin/pasteurizer-sim "/usr/lib/$multiarch/pasteurizer-sim/pasteurizer-sim-desktop.so" \
  /usr/share/man/man1/pasteurizer-sim.1.gz \
  /usr/share/applications/pasteurizer-sim.desktop /usr/share/icons/hicolor/scalable/apps/pasteurizer-sim.svg \
  /usr/share/pasteurizer-sim/open-heineken.wav /usr/share/pasteurizer-sim/Sounds/alarm.wav \
  /usr/share/pasteurizer-sim/37MAMBO.MID /usr/share/doc/pasteurizer-sim/examples/checks/batch.toml \
  /usr/share/doc/pasteurizer-sim/docs/lab-pc.md /usr/share/doc/pasteurizer-sim/copyright \
  /usr/share/doc/pasteurizer-sim/changelog.Debian.gz /etc/pasteurizer-sim/defaults.toml; do
  grep -qxF "$f" "$work/files" || fail "the package has no $f"
  [ -e "$f" ] || fail "$f is listed but not installed"
done
dpkg-query -W -f='${Conffiles}\n' pasteurizer-sim | grep -q '/etc/pasteurizer-sim/defaults.toml' ||
  fail "/etc/pasteurizer-sim/defaults.toml is no conffile"

# The installed program, from a working directory without sounds, as a user with no defaults of their own.
cd "$work"
export HOME=$work XDG_CONFIG_HOME=$work/config
version=$(pasteurizer-sim --version)
[ "$version" = "pasteurizer-sim $(dpkg-query -W -f='${Version}' pasteurizer-sim | sed 's/-[^-]*$//')" ] ||
  fail "--version says \"$version\""

# A graded batch with the installed check file and sounds (SDL's disk driver plays them into a file): no
# sound file missing.
status=0
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/audio.raw SDL_DISKAUDIODELAY=0 \
  pasteurizer-sim --headless --port virtual --speed max --until batch --sound \
  --check /usr/share/doc/pasteurizer-sim/examples/checks/batch.toml --report "$work/report.xml" \
  >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 0 ] || { cat "$work/out.txt" "$work/err.txt" >&2; fail "the graded batch ended with $status"; }
grep -q 'failures="0"' "$work/report.xml" || fail "the report has failures: $(cat "$work/report.xml")"
! grep -q 'not found' "$work/err.txt" || fail "sounds missing: $(cat "$work/err.txt")"
# The greeting heard: two seconds in real time, long enough for the mixer to play it whatever the load.
rm -f "$work/audio.raw"
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/audio.raw SDL_DISKAUDIODELAY=0 \
  pasteurizer-sim --headless --port virtual --until 2s --sound >/dev/null 2>"$work/err.txt" ||
  fail "the two-second run failed: $(cat "$work/err.txt")"
[ "$(tr -d '\0' <"$work/audio.raw" | head -c 1000 | wc -c)" -gt 0 ] ||
  fail "the greeting was not heard ($(stat -c %s "$work/audio.raw") bytes of silence): $(cat "$work/err.txt")"

# The lab's defaults are read: a bad one stops the program with the file and line.
echo 'sound = "loud"' >>/etc/pasteurizer-sim/defaults.toml
status=0
pasteurizer-sim --headless --port virtual --until 1s 2>"$work/err.txt" || status=$?
[ "$status" -eq 2 ] && grep -q '^pasteurizer-sim: /etc/pasteurizer-sim/defaults.toml:[0-9]*: sound takes true or false' \
  "$work/err.txt" || fail "a bad /etc/pasteurizer-sim/defaults.toml gave status $status: $(cat "$work/err.txt")"
sed -i 's/^sound = "loud"$/sound = false/' /etc/pasteurizer-sim/defaults.toml

# Removed: every file but the lab's changed defaults; purged: those too.
cd /
dpkg -r pasteurizer-sim >/dev/null
while read -r f; do
  [ "$f" = /etc/pasteurizer-sim/defaults.toml ] && continue
  [ -d "$f" ] && continue # shared folders (/usr/share/...) stay
  [ ! -e "$f" ] || fail "dpkg -r left $f"
done <"$work/files"
grep -qx 'sound = false' /etc/pasteurizer-sim/defaults.toml || fail "dpkg -r did not keep the lab's defaults"
dpkg -P pasteurizer-sim >/dev/null
installed_by_us=0
[ ! -e /etc/pasteurizer-sim ] || fail "dpkg -P left /etc/pasteurizer-sim"
for d in /usr/share/pasteurizer-sim /usr/share/doc/pasteurizer-sim; do
  [ ! -e "$d" ] || fail "dpkg -P left $d"
done
echo "package_test: passed ($(basename "$deb"), $(du -k "$deb" | cut -f1) kB)"
