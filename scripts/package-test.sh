#!/usr/bin/env bash
# Builds the Debian packages from debian/ and tries them as Debian does, as root:
#   1. copies the source tree (the files git tracks or would track) to
#      out/deb/quorvaccess-VERSION, makes the source package there
#      (dpkg-source -b) and the binary packages (dpkg-buildpackage -us -uc -b);
#   2. lintian -I --pedantic on the source and the binary packages: any tag
#      not overridden in debian/*lintian-overrides fails;
#      appstreamcli and desktop-file-validate on the dialog's metainfo and
#      desktop entry;
#   3. apt-get install of the command-line package alone, a list of what it
#      installs, and a check that no Qt package is among what it depends on;
#   4. autopkgtest of the built packages on this machine (null server);
#   5. apt-get purge of the packages, and a check that none of their files is left.
# Exits non-zero when anything fails.
#   scripts/package-test.sh
#   OUT_DIR=DIR          build in DIR instead of out/deb (emptied first)
#   LINTIAN_OUT=FILE     also write lintian's output to FILE
set -euo pipefail
cd "$(dirname "$0")/.."

QUORV_WINDOWS=0 scripts/install-deps.sh
as_root=()
if [[ $(id -u) != 0 ]]; then as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

packages=(quorvaccess quorvsetup quorvsim)
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "package-test: $p is installed already; remove it first" >&2
    exit 1
  fi
done

version=$(dpkg-parsechangelog -S Version)
out=$(realpath -m "${OUT_DIR:-out/deb}")
src=$out/quorvaccess-$version
rm -rf "$out"
mkdir -p "$src"
git ls-files -co --exclude-standard -z | tar -cf - --null -T - | tar -xf - -C "$src"

echo "--- source package"
(cd "$out" && dpkg-source -b "quorvaccess-$version" >/dev/null)
echo "--- binary packages"
t=$SECONDS
# A fixed folder and ccache (when installed) keep rebuilds short. debhelper
# gives the build a HOME of its own, so the cache folder is named here.
if [[ -d /usr/lib/ccache ]] && command -v ccache >/dev/null; then
  CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
  export PATH=/usr/lib/ccache:$PATH CCACHE_BASEDIR=$out CCACHE_DIR
fi
(cd "$src" && dpkg-buildpackage -us -uc -b -j"${JOBS:-$(nproc)}" >"$out/build.log" 2>&1) || {
  tail -n 40 "$out/build.log" >&2
  echo "package-test: dpkg-buildpackage failed (log: $out/build.log)" >&2
  exit 1
}
echo "built in $((SECONDS - t)) s:"
(cd "$out" && ls -l ./*.deb ./*.dsc)

echo "--- lintian -I --pedantic"
lint=$(lintian -I --pedantic "$out"/quorvaccess_"$version".dsc "$out"/quorvaccess_"$version"_*.changes 2>&1 |
  grep -v '^running with root privileges' || true)
echo "${lint:-(no tags)}"
[[ -n ${LINTIAN_OUT:-} ]] && echo "$lint" >"$LINTIAN_OUT"
if [[ -n $lint ]]; then
  echo "package-test: lintian reports tags that are not overridden" >&2
  exit 1
fi

echo "--- appstreamcli validate, desktop-file-validate"
appstreamcli validate --no-net packaging/*.metainfo.xml
desktop-file-validate packaging/quorvsetup.desktop

work=$(mktemp -d)
chmod 755 "$work"  # apt's sandbox user reads the package from here
installed=0
cleanup() {
  ((installed)) && "${as_root[@]}" apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

echo "--- apt-get install of the command-line package alone"
cli_deb=$(ls "$out"/quorvaccess_"$version"_*.deb)
cp "$cli_deb" "$work/"
installed=1
"${as_root[@]}" apt-get install -y --no-install-recommends "$work/$(basename "$cli_deb")" |
  sed -n '/^The following NEW packages will be installed:/,/^[0-9]* upgraded/p'
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances quorvaccess | grep -v '^ ' | sort -u)
echo "quorvaccess depends, directly or not, on:" $closure
if grep -i 'qt' <<<"$closure"; then
  echo "package-test: the command-line package pulls in Qt" >&2
  exit 1
fi
if ldd /usr/bin/quorvctl | grep -i qt; then
  echo "package-test: quorvctl links Qt" >&2
  exit 1
fi
echo "no Qt package among them"

echo "--- autopkgtest (null server)"
status=0
"${as_root[@]}" autopkgtest -q -B --summary-file="$work/summary" "$out"/*.deb "$src/" -- null \
  >"$out/autopkgtest.log" 2>&1 || status=$?
cat "$work/summary" 2>/dev/null || true
if ((status != 0)); then
  tail -n 40 "$out/autopkgtest.log" >&2
  echo "package-test: autopkgtest failed with status $status" >&2
  exit 1
fi

echo "--- apt-get purge"
files=$(for p in "${packages[@]}"; do dpkg -L "$p" 2>/dev/null; done | sort -u)
"${as_root[@]}" apt-get purge -y -qq "${packages[@]}" >/dev/null
installed=0
left=0
while read -r file; do
  [[ -z $file || -d $file ]] && continue
  if [[ -e $file || -L $file ]]; then
    echo "left behind: $file" >&2
    left=1
  fi
done <<<"$files"
for dir in /usr/share/quorvaccess /usr/share/doc/quorvaccess /usr/share/doc/quorvsetup; do
  [[ -e $dir ]] && { echo "left behind: $dir" >&2; left=1; }
done
for p in "${packages[@]}"; do
  s=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  if [[ -n $s && $s != not-installed ]]; then
    echo "package-test: dpkg still knows $p as '$s'" >&2
    left=1
  fi
done
((left == 0)) || exit 1
echo "removed; nothing left behind"
