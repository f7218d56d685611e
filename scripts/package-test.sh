#!/usr/bin/env bash
# Builds the Debian package and tries it as a user would, as root:
#   1. cpack -G DEB in the build folder (reuses build/ when scripts/test.sh
#      has built it; else a small build without tests and benchmarks);
#   2. lintian: no errors (warnings are listed in docs/packaging.md);
#   3. dpkg -i, then from another folder: quorvctl --version, image-info on an
#      installed image, man -w quorvctl, and a full update with --verify of the
#      installed quorvsim, with no --images;
#   4. dpkg -r, and a check that none of the package's files is left.
# Exits non-zero when anything fails.
#   scripts/package-test.sh
#   BUILD_DIR=build-pkg scripts/package-test.sh
#   LINTIAN_OUT=FILE     also write lintian's output to FILE
set -euo pipefail
cd "$(dirname "$0")/.."

QUORV_WINDOWS=0 scripts/install-deps.sh
as_root=()
if [[ $(id -u) != 0 ]]; then as_root=(sudo); fi

build=${BUILD_DIR:-}
if [[ -z $build ]]; then
  if [[ -f build/build.ninja ]]; then build=build; else build=build-pkg; fi
fi
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORV_BUILD_TESTS=OFF \
    -DQUORV_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"${JOBS:-$(nproc)}"
rm -f "$build"/quorvaccess_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(realpath "$build"/quorvaccess_*.deb)  # a relative or an absolute BUILD_DIR
echo "package: $deb ($(stat -c %s "$deb") bytes)"

echo "--- lintian"
lint=$(lintian "$deb" 2>&1 | grep -v '^running with root privileges' || true)
echo "${lint:-(no output)}"
[[ -n ${LINTIAN_OUT:-} ]] && echo "$lint" >"$LINTIAN_OUT"
if grep -q '^E:' <<<"$lint"; then
  echo "package-test: lintian reports errors" >&2
  exit 1
fi

if dpkg-query -W -f='${Status}' quorvaccess 2>/dev/null | grep -q "install ok installed"; then
  echo "package-test: quorvaccess is installed already; remove it first" >&2
  exit 1
fi
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}')

work=$(mktemp -d)
sim_pid=
installed=0
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  ((installed)) && "${as_root[@]}" dpkg -r quorvaccess >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

echo "--- dpkg -i"
"${as_root[@]}" dpkg -i "$deb"
installed=1
cd "$work"  # the working directory plays no part in finding images

echo "--- installed programs"
/usr/bin/quorvctl --version
/usr/bin/quorvsim --version
/usr/bin/quorvsetup --version
/usr/bin/quorvctl image-info /usr/share/quorvaccess/images/QVXPQ3FW.105
man -w quorvctl quorvsetup quorvsim

echo "--- update of the installed simulator, images found by the installed quorvctl"
/usr/bin/quorvsim --listen-speed 9600 --serial 12345678 >sim.out 2>sim.err &
sim_pid=$!
for _ in $(seq 50); do
  [[ -s sim.out ]] && break
  sleep 0.1
done
port=$(head -n 1 sim.out)
[[ -n $port ]] || { echo "package-test: quorvsim did not start" >&2; cat sim.err >&2; exit 1; }
env -u QUORV_IMAGES /usr/bin/quorvctl -q -p "$port" update --verify
after=$(env -u QUORV_IMAGES /usr/bin/quorvctl -q --json -p "$port" info)
echo "$after"
for field in '"firmwareVersion": *105' '"logicVersion": *105' '"newestFirmware": *105'; do
  grep -Eq "$field" <<<"$after" || { echo "package-test: info lacks $field" >&2; exit 1; }
done
kill "$sim_pid" && wait "$sim_pid" 2>/dev/null || true
sim_pid=

echo "--- dpkg -r"
"${as_root[@]}" dpkg -r quorvaccess
installed=0
left=0
while read -r file; do
  [[ -z $file ]] && continue
  if [[ -e $file || -L $file ]]; then
    echo "left behind: $file" >&2
    left=1
  fi
done <<<"$files"
for dir in /usr/share/quorvaccess /usr/share/doc/quorvaccess; do
  [[ -e $dir ]] && { echo "left behind: $dir" >&2; left=1; }
done
status=$(dpkg-query -W -f='${db:Status-Status}' quorvaccess 2>/dev/null || true)
if [[ -n $status && $status != not-installed ]]; then
  echo "package-test: dpkg still knows quorvaccess as '$status'" >&2
  left=1
fi
((left == 0)) || exit 1
echo "removed; nothing left behind"
