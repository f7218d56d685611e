#!/usr/bin/env bash
# Runs quorvctl on real kernel serial drivers: a QEMU guest (software
# emulation, no KVM needed) boots Debian's own kernel with an initramfs of
# busybox, quorvctl and the sample images, and talks through the kernel's 8250
# UART driver (ttyS1) and its FTDI USB serial driver (ttyUSB0, on an emulated
# xHCI controller) to one quorvsim each on a host pseudo-terminal. QEMU hands
# every speed the guest sets on to the pseudo-terminal, so the simulator sees
# the speed search as a probe would. The guest's /init (qemu-guest-init.sh)
# prints one CHECK line per check; this script shows the guest console and
# fails unless every check ran and passed.
#   QEMU_SIM_FLAGS     extra quorvsim flags for both simulators, e.g.
#                      "--program-fail 0x1040400-0x1040500" (the stage must fail)
#   QEMU_KERNEL_CACHE  where the kernel and its few modules are kept between
#                      runs (default /var/cache/quorvaccess-qemu when writable,
#                      else ~/.cache/quorvaccess-qemu)
#   QUORV_BIN_DIR      where quorvctl and quorvsim are (default build/bin)
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${QUORV_BIN_DIR:-build/bin}
read -r -a sim_flags <<<"${QEMU_SIM_FLAGS:-}"
expected_checks=17
modules_wanted=(xhci-pci ftdi_sio)

if ! command -v qemu-system-x86_64 cpio >/dev/null || [[ ! -x /bin/busybox ]]; then
  scripts/install-deps.sh
fi
if [[ ! -x $bin/quorvctl || ! -x $bin/quorvsim ]]; then
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target quorvctl quorvsim
  bin=build/bin
fi

cache=${QEMU_KERNEL_CACHE:-}
if [[ -z $cache ]]; then
  cache=/var/cache/quorvaccess-qemu
  if ! mkdir -p "$cache" 2>/dev/null || [[ ! -w $cache ]]; then
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/quorvaccess-qemu
  fi
fi
mkdir -p "$cache"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# --- the kernel: Debian's current one, unpacked (not installed) and cached --
declare -A seen=()
order=()
# add_module NAME: copies module NAME (uncompressed, as busybox insmod wants
# it) and, before it, the modules it depends on into $dest/modules.
add_module() {
  local m=$1 f deps d
  [[ -z ${seen[$m]:-} ]] || return 0
  seen[$m]=1
  if grep -qE "/(${m//[-_]/[-_]})\.ko\$" "$tree/modules.builtin"; then return 0; fi
  f=$(find "$tree/kernel" -regextype egrep -regex ".*/${m//[-_]/[-_]}\.ko(\.xz|\.zst)?" | head -n 1)
  if [[ -z $f ]]; then
    echo "module $m is not in the kernel package" >&2
    return 1
  fi
  case $f in
    *.xz) xz -dc "$f" ;;
    *.zst) zstd -qdc "$f" ;;
    *) cat "$f" ;;
  esac >"$dest/modules/$m.ko"
  deps=$(tr '\0' '\n' <"$dest/modules/$m.ko" | sed -n 's/^depends=//p' | tr ',' ' ')
  for d in $deps; do add_module "$d"; done
  order+=("$m")
}

kdir=$(find "$cache" -mindepth 2 -maxdepth 2 -name vmlinuz -printf '%h\n' 2>/dev/null | sort | tail -n 1)
if [[ -z $kdir ]]; then
  pkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ { print $2; exit }')
  if [[ -z $pkg ]]; then
    echo "no kernel package found for linux-image-amd64 (apt-get update?)" >&2
    exit 1
  fi
  echo "fetching $pkg into $cache"
  mkdir -p "$work/deb"
  chmod a+rx "$work"
  chmod a+rwx "$work/deb" # apt's download user writes there
  (cd "$work/deb" && timeout 300 apt-get download -q "$pkg")
  dpkg -x "$work"/deb/*.deb "$work/pkg"
  kver=$(ls "$work/pkg/lib/modules")
  tree=$work/pkg/lib/modules/$kver
  dest=$cache/$kver.partial
  rm -rf "$dest"
  mkdir -p "$dest/modules"
  cp "$work/pkg/boot/vmlinuz-$kver" "$dest/vmlinuz.tmp"
  for m in "${modules_wanted[@]}"; do add_module "$m"; done
  printf '%s\n' "${order[@]}" >"$dest/modules/order"
  mv "$dest/vmlinuz.tmp" "$dest/vmlinuz"
  mv "$dest" "$cache/$kver"
  kdir=$cache/$kver
  rm -rf "$work/deb" "$work/pkg"
fi
echo "kernel: $kdir (modules: $(tr '\n' ' ' <"$kdir/modules/order"))"

# --- the initramfs ---------------------------------------------------------
root=$work/root
mkdir -p "$root/bin" "$root/images"
cp /bin/busybox "$root/bin/busybox"
ln -s busybox "$root/bin/sh"
cp scripts/qemu-guest-init.sh "$root/init"
chmod 755 "$root/init"
strip -o "$root/bin/quorvctl" "$bin/quorvctl"
# The shared libraries and the loader, at the paths ldd names.
for lib in $(ldd "$bin/quorvctl" | grep -oE '/[^ ]+'); do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
cp samples/*.105 "$root/images/"
cp -r "$kdir/modules" "$root/modules"
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initrd.cpio.gz"

# --- the simulators: one for the 8250 port, a fresh one for the USB adapter --
# start_sim NAME: starts a quorvsim listening at 9600 and sets $pty to its device.
start_sim() {
  "$bin/quorvsim" --listen-speed 9600 "${sim_flags[@]}" >"$work/$1.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 50); do
    pty=$(head -n 1 "$work/$1.out")
    [[ $pty == /dev/* ]] && return 0
    sleep 0.1
  done
  echo "quorvsim ($1) did not start:" >&2
  cat "$work/$1.out" >&2
  return 1
}
start_sim sim-8250
pty_8250=$pty
start_sim sim-usb
pty_usb=$pty
echo "simulators: 8250 on $pty_8250, USB on $pty_usb${QEMU_SIM_FLAGS:+, flags: $QEMU_SIM_FLAGS}"

# --- the guest ---------------------------------------------------------------
log=$work/console.log
qemu_status=0
timeout -k 5 170 qemu-system-x86_64 -M pc -accel tcg -m 512 -nographic -no-reboot -nic none \
  -kernel "$kdir/vmlinuz" -initrd "$work/initrd.cpio.gz" \
  -append 'console=ttyS0 panic=-1 quiet' \
  -serial mon:stdio -serial "$pty_8250" \
  -device qemu-xhci -chardev "serial,id=usbline,path=$pty_usb" \
  -device usb-serial,chardev=usbline </dev/null | tr -d '\r' | tee "$log" || qemu_status=$?
for sim in sim-8250 sim-usb; do
  if [[ $(wc -l <"$work/$sim.out") -gt 1 ]]; then
    echo "--- $sim said:"
    tail -n +2 "$work/$sim.out"
  fi
done

# --- the verdict -----------------------------------------------------------
checks=$(grep -c '^CHECK ' "$log" || true)
wrong=$(grep -E '^CHECK ' "$log" | grep -vE ': exit ([0-9]+) \(expected \1\)$' || true)
if ((qemu_status != 0)); then
  echo "FAIL: qemu ended with status $qemu_status (124: timed out)"
  exit 1
fi
if [[ -n $wrong ]]; then
  echo "FAIL: these checks did not pass:"
  echo "$wrong"
  exit 1
fi
if ((checks != expected_checks)) || ! grep -qx 'ALL PASSED' "$log"; then
  echo "FAIL: $checks of $expected_checks checks ran and passed"
  exit 1
fi
echo "PASS: all $checks checks passed on the 8250 and FTDI drivers"
