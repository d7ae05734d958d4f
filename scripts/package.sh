#!/usr/bin/env bash
# Builds the Debian package for lab PCs: a release build installed under /usr, packed by CPack with the
# dependencies dpkg-shlibdeps computes, then checked by lintian. Writes
# build/package/pasteurizer-sim_VERSION-REVISION_ARCH.deb and prints its path last.
#   scripts/package.sh            # the package, and lintian's findings (an error fails the script)
# The build tree is build/package/tree; the compiler flags are Debian's (dpkg-buildflags, hardened).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/package
tree=$out/tree

for tool in cmake ninja file dpkg-buildflags dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done

# Debian's hardening: PIE, stack protector, fortified functions, read-only relocations, immediate binding.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DPASTEURIZER_DEBIAN_PACKAGE=ON -DPASTEURIZER_BUILD_TESTS=OFF -DPASTEURIZER_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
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
