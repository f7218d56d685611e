#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent and non-interactive: apt-get runs only when something is missing.
#   QUORV_DEPS=demo      only what scripts/demo.sh needs: the compiler, the
#                        libraries of the three programs, and xvfb for its
#                        run without a display
#   QUORV_WINDOWS=0      without the Windows cross-compiler and Wine
#   QUORV_PACKAGE=0      without debhelper, lintian, autopkgtest and the
#                        metainfo and desktop entry checkers (for the
#                        package test)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libcli11-dev nlohmann-json3-dev
  qt6-base-dev libgl-dev
  help2man
  xvfb xauth
)
if [[ "${QUORV_DEPS:-all}" != demo ]]; then
  packages+=(
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    srecord binutils strace python3-jsonschema
    clang libclang-rt-14-dev
    clang-tidy  # scripts/check-tidy.sh
    ser2net  # the serial server of the end-to-end tests and benchmark of network ports
    qemu-system-x86 busybox-static cpio  # the guest of scripts/qemu-serial-test.sh
  )
  if [[ "${QUORV_WINDOWS:-1}" == 1 ]]; then
    packages+=(g++-mingw-w64-x86-64 wine64 nsis)  # nsis: the Windows installer
  fi
  if [[ "${QUORV_PACKAGE:-1}" == 1 ]]; then
    packages+=(debhelper dpkg-dev fakeroot lintian autopkgtest appstream desktop-file-utils man-db)
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
as_root=()
if [[ $(id -u) != 0 ]]; then as_root=(sudo); fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
