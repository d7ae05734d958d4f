#!/usr/bin/env bash
# Builds the Debian package for lab PCs: a release build installed under /usr with Debian's hardened flags
# (dpkg-buildflags), packed by CPack with the dependencies dpkg-shlibdeps computes, then checked by lintian.
# Writes build/package/pasteurizer-sim_VERSION-REVISION_ARCH.deb and prints its path last.
#   scripts/package.sh              # builds its own tree, build/package/tree, and packs it
#   scripts/package.sh --tree DIR   # packs a tree built already for the package (the ci preset's is one)
# lintian's findings are printed; an error fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/package
tree=$out/tree
if [ "${1:-}" = "--tree" ]; then
  [ $# -eq 2 ] || { echo "usage: scripts/package.sh [--tree BUILD_DIR]" >&2; exit 2; }
  tree=$2
  grep -q '^PASTEURIZER_DEBIAN_PACKAGE:BOOL=ON$' "$tree/CMakeCache.txt" 2>/dev/null ||
    { echo "package.sh: $tree is not a build configured for the package (cmake --preset ci makes one)" >&2; exit 1; }
  grep -q '^CMAKE_INSTALL_PREFIX:PATH=/usr$' "$tree/CMakeCache.txt" ||
    { echo "package.sh: $tree does not install under /usr" >&2; exit 1; }
  shift 2
fi

for tool in cmake ninja file dpkg-buildflags dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done

if [ "$tree" = "$out/tree" ]; then
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DPASTEURIZER_DEBIAN_PACKAGE=ON -DPASTEURIZER_DEBIAN_BUILD_FLAGS=ON -DPASTEURIZER_BUILD_TESTS=OFF \
    -DPASTEURIZER_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$tree" -j"${JOBS:-2}"

rm -rf "$tree/cpack"
(cd "$tree" && cpack -G DEB >/dev/null)
deb=$(find "$tree/cpack" -maxdepth 1 -name 'pasteurizer-sim_*.deb' -print -quit)
[ -n "$deb" ] || { echo "package.sh: cpack wrote no package" >&2; exit 1; }
mkdir -p "$out"
rm -f "$out"/pasteurizer-sim_*.deb
cp "$deb" "$out/"
deb=$out/$(basename "$deb")

# lintian: an error fails the package; the warnings left are explained in cmake/Package.cmake.
if ! lintian --fail-on error "$deb" >"$out/lintian.txt" 2>&1; then
  cat "$out/lintian.txt" >&2
  echo "package.sh: lintian reports errors in $deb" >&2
  exit 1
fi
cat "$out/lintian.txt"
echo "$deb"
