#!/usr/bin/env bash
# Installs what building and testing needs on a Debian machine, and only what is missing:
# the i386 architecture, the multilib compiler, the i386 C library headers and the i386
# development packages of libcurl (with OpenSSL) and libssl, cmake and GoogleTest's sources.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  add_arch=1
else
  add_arch=0
fi
for p in cmake make g++ gcc-multilib g++-multilib googletest linux-libc-dev:i386 \
         libcurl4-openssl-dev:i386 libssl-dev:i386 libpng-dev:i386 libcpp-httplib-dev:i386 \
         chromium python3; do
  have_pkg "$p" || need+=("$p")
done

# The cloud tests' local endpoint runs on python3 with moto 5, botocore and boto3, which the
# project's machines have preinstalled; Debian does not package moto, so only say what is missing.
if ! python3 -c 'import moto, botocore, boto3' >/dev/null 2>&1; then
  echo "install-deps: python3 lacks moto/botocore/boto3: the cloud tests' local endpoint cannot start" >&2
fi

if [ "$add_arch" = 0 ] && [ ${#need[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${need[*]:-the i386 architecture}" >&2
if [ "$add_arch" = 1 ]; then $SUDO dpkg --add-architecture i386; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
