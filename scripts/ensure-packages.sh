#!/bin/sh
# ensure-packages.sh PKG...: install the Debian packages that are missing.
# As root they are installed with apt-get; otherwise the exact command is
# printed and the script fails, so that a build never half-works.
set -eu
missing=""
for pkg in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $pkg"
  fi
done
[ -z "$missing" ] && exit 0
case "$missing" in *:i386*)
  need_i386=1 ;; *) need_i386=0 ;; esac
if [ "$(id -u)" -eq 0 ]; then
  if [ "$need_i386" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  echo "installing:$missing" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >&2
else
  if [ "$need_i386" -eq 1 ]; then
    echo "missing packages; run as root: dpkg --add-architecture i386 && apt-get update && apt-get install$missing" >&2
  else
    echo "missing packages; run as root: apt-get install$missing" >&2
  fi
  exit 1
fi
