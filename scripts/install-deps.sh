#!/usr/bin/env bash
# Installs what building and testing needs on a Debian 12 machine, and only what is missing.
#
#   scripts/install-deps.sh        the x86 build: the i386 architecture, the multilib compiler, the
#                                  i386 C library headers and the i386 development packages of
#                                  libcurl (with OpenSSL), libssl, libpng and cpp-httplib, cmake,
#                                  GoogleTest's sources, chromium (the monitor page's test), and
#                                  gtkwave and sigrok-cli (VCD readers that check the demo's files)
#   scripts/install-deps.sh --arm  the ARM builds: qemu-user, clang and lld, the ARM binutils, and
#                                  one root file system per ARM build (armel and armhf), unpacked
#                                  from Debian's packages, which serves as the compiler's sysroot
#                                  and as the emulator's root
#
# The ARM builds compile with clang (--target) over those root file systems instead of Debian's
# cross compiler packages: those conflict with gcc-multilib, which the x86 build needs on the same
# machine. The root file systems are unpacked (apt-get download, dpkg -x) rather than installed as
# foreign architectures: nothing of them enters the machine's package database, and armel's C
# library may lag the other architectures' security updates, which multiarch refuses.
#
# Each step prints one line; the package manager's output goes to the log file that the line
# names, and its last lines are shown when a step fails. Run again, it only checks.
#
# Environment: KV_SYSROOTS (where the root file systems go; default /opt/kalvero/sysroots as root,
# ~/.cache/kalvero/sysroots otherwise), KV_INSTALL_LOG (the log file), KV_DEBIAN_MIRROR and
# KV_DEBIAN_SECURITY (the archive the root file systems come from).
set -euo pipefail

arm=0
for a in "$@"; do
  case "$a" in
    --arm) arm=1 ;;
    *) echo "usage: $0 [--arm]" >&2; exit 2 ;;
  esac
done

log="${KV_INSTALL_LOG:-${TMPDIR:-/tmp}/kalvero-install-deps.log}"
log_started=0

# step DESCRIPTION COMMAND...: runs the command with its output in the log, in one line.
step() {
  local what="$1"; shift
  if [ "$log_started" = 0 ]; then
    : >"$log"
    log_started=1
  fi
  echo "install-deps: $what (log: $log)" >&2
  echo "==== $what: $*" >>"$log"
  # In the background, so that a failing command inside a function stops it (set -e does not
  # apply to a function run as a condition).
  ( "$@" ) >>"$log" 2>&1 &
  if ! wait $!; then
    echo "install-deps: failed: $what; the last lines of $log:" >&2
    tail -n 25 "$log" | sed 's/^/  | /' >&2
    exit 1
  fi
}

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
apt_get() {
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

# ---- packages of the machine

need=()
add_i386=0
if [ "$arm" = 1 ]; then
  wanted=(cmake make qemu-user clang lld binutils-arm-linux-gnueabi googletest python3)
else
  wanted=(cmake make g++ gcc-multilib g++-multilib googletest linux-libc-dev:i386
          libcurl4-openssl-dev:i386 libssl-dev:i386 libpng-dev:i386 libcpp-httplib-dev:i386
          chromium gtkwave sigrok-cli python3)
  dpkg --print-foreign-architectures | grep -qx i386 || add_i386=1
fi
for p in "${wanted[@]}"; do
  have_pkg "$p" || need+=("$p")
done

if [ "$add_i386" = 1 ]; then step "adding the i386 architecture" $SUDO dpkg --add-architecture i386; fi
if [ "$add_i386" = 1 ] || [ ${#need[@]} -gt 0 ]; then
  step "updating the package lists" apt_get update
  step "installing ${need[*]}" apt_get install -y --no-install-recommends "${need[@]}"
fi

# The cloud tests' local endpoint runs on python3 with moto 5, botocore and boto3, which the
# project's machines have preinstalled; Debian does not package moto, so only say what is missing.
if ! python3 -c 'import moto, botocore, boto3' >/dev/null 2>&1; then
  echo "install-deps: python3 lacks moto/botocore/boto3: the cloud tests' local endpoint cannot start" >&2
fi

[ "$arm" = 1 ] || exit 0

# ---- the ARM builds' root file systems

if [ -n "${KV_SYSROOTS:-}" ]; then
  sysroots="$KV_SYSROOTS"
elif [ "$(id -u)" = 0 ]; then
  sysroots=/opt/kalvero/sysroots
else
  sysroots="${XDG_CACHE_HOME:-$HOME/.cache}/kalvero/sysroots"
fi
mirror="${KV_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security="${KV_DEBIAN_SECURITY:-http://deb.debian.org/debian-security}"
suite=bookworm

# What the tree links on the module's side: the C and C++ runtimes, libatomic, libcurl, libssl,
# libpng, cpp-httplib; their dependencies come along.
sysroot_packages=(libc6-dev libstdc++-12-dev libgcc-12-dev libatomic1 libcurl4-openssl-dev libssl-dev
                  libpng-dev libcpp-httplib-dev)
sysroot_stamp="kalvero sysroot 1: $suite ${sysroot_packages[*]}"

# make_sysroot ARCH DIR: the packages above and everything they depend on, unpacked into DIR.
make_sysroot() {
  local arch="$1" dir="$2"
  local work="$dir.new"
  local state="$work/.apt"
  rm -rf "$work"
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/preferences.d" "$state/debs"
  : >"$state/status"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$state/sources.list" <<EOF
deb [signed-by=$keyring] $mirror $suite main
deb [signed-by=$keyring] $mirror $suite-updates main
deb [signed-by=$keyring] $security $suite-security main
EOF
  # A private apt state: the machine's own package lists, architectures and status stay untouched.
  local opts=(-o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
              -o "Dir::State=$state" -o "Dir::State::Lists=$state/lists"
              -o "Dir::State::status=$state/status" -o "Dir::Cache=$state/cache"
              -o "Dir::Etc::SourceList=$state/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
              -o "Dir::Etc::Preferences=/dev/null" -o "Dir::Etc::PreferencesParts=$state/preferences.d"
              -o "APT::Sandbox::User=root")
  apt-get "${opts[@]}" --error-on=any update
  local closure
  closure=$(apt-cache "${opts[@]}" depends --recurse --no-recommends --no-suggests --no-conflicts \
              --no-breaks --no-replaces --no-enhances "${sysroot_packages[@]}" |
            grep -v '^[ <]' | sort -u)
  echo "packages: $closure"
  [ -n "$closure" ]
  # shellcheck disable=SC2086
  (cd "$state/debs" && apt-get "${opts[@]}" download $closure)
  local deb
  for deb in "$state/debs"/*.deb; do dpkg -x "$deb" "$work"; done
  # The packages' absolute links (libm.so -> /lib/...) must point inside the root.
  local link target
  while IFS= read -r link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$work$target")" "$link"
  done < <(find "$work" -type l -lname '/*')
  local triple
  case "$arch" in armel) triple=arm-linux-gnueabi ;; armhf) triple=arm-linux-gnueabihf ;; esac
  [ -e "$work/usr/lib/$triple/libc.so" ] && [ -e "$work/usr/lib/$triple/libcurl.so" ]
  rm -rf "$state"
  echo "$sysroot_stamp" >"$work/.kalvero-sysroot"
  rm -rf "$dir"
  mv "$work" "$dir"
}

mkdir -p "$sysroots" 2>/dev/null || { $SUDO mkdir -p "$sysroots"; $SUDO chown "$(id -u):$(id -g)" "$sysroots"; }
for arch in armel armhf; do
  dir="$sysroots/$arch"
  if [ "$(cat "$dir/.kalvero-sysroot" 2>/dev/null)" != "$sysroot_stamp" ]; then
    step "unpacking the $arch root file system into $dir" make_sysroot "$arch" "$dir"
  fi
done
