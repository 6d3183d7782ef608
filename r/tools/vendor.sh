#!/bin/sh
# vendor.sh: copy the repository's C++ sources into src/vendor, so that the
# package is compiled from the same library, C++ API and toolkit as the
# command-line tool and the Python package, and so that `R CMD build` makes
# a self-contained tarball.  Run by configure when the package lies in a
# clone of the repository (r/ beside src/ and include/); a tarball already
# holds the copy.  Also copies the table of refused inputs that the tests
# share with the other interfaces.
set -eu
pkg=$(cd "$(dirname "$0")/.." && pwd)
root=$(dirname "$pkg")
[ -f "$root/src/entry/dederirdll.cpp" ] && [ -f "$root/include/dederir.hpp" ] || exit 0
rm -rf "$pkg/src/vendor"
for d in src/entry src/linalg src/likelihood api/src fit/src toolkit/src; do
  [ -d "$root/$d" ] || continue
  mkdir -p "$pkg/src/vendor/$d"
  cp "$root/$d"/*.cpp "$pkg/src/vendor/$d/"
  for h in "$root/$d"/*.hpp; do [ -f "$h" ] && cp "$h" "$pkg/src/vendor/$d/"; done
done
cp -R "$root/include" "$pkg/src/vendor/include"
cp "$root/tests/support/rejections.json" "$pkg/tests/testthat/rejections.json"
