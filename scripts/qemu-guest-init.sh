#!/bin/sh
# /init of the initramfs that scripts/qemu-serial-test.sh boots: runs quorvctl
# on the guest kernel's 8250 UART (ttyS1) and FTDI USB adapter (ttyUSB0), each
# wired to a quorvsim on the host. Prints one "CHECK name: exit N (expected M)"
# line per check, then "ALL PASSED" or "FAILED", and powers off.
/bin/busybox mkdir -p /proc /sys /dev /tmp
/bin/busybox mount -t devtmpfs dev /dev
# The initramfs holds no device nodes, so the kernel found no console to give us.
exec </dev/console >/dev/console 2>&1
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t tmpfs tmp /tmp
# The libraries sit where the host has them; no loader cache says so.
export PATH=/bin LD_LIBRARY_PATH=/lib/x86_64-linux-gnu:/usr/lib/x86_64-linux-gnu:/lib:/usr/lib

failed=0
# check NAME EXPECTED COMMAND...: runs COMMAND (time-limited), shows its output
# (of a --trace run only the lines that tell the speed search and the device
# setup, the frames of the transfer would flood the console) and its status.
check() {
  name=$1
  expected=$2
  shift 2
  echo "--- $name: $*"
  timeout 60 "$@" >/tmp/out 2>/tmp/err
  rc=$?
  cat /tmp/out
  # Every line while connecting, else only those that are no frame.
  awk '/Connecting to .*\.\.\.$/ { c = 1 }
       c || !/ ms [0-9]+ (->|<-) / { print }
       /connect: / { c = 0 }' /tmp/err
  frames=$(grep -cE ' ms [0-9]+ (->|<-) ' /tmp/err)
  [ "$frames" = 0 ] || echo "($frames trace frame lines in all)"
  echo "CHECK $name: exit $rc (expected $expected)"
  [ "$rc" = "$expected" ] || failed=1
}
# lists NAME DEVICE: whether the last check's output names DEVICE.
lists() {
  grep -qE "^/dev/$2([^0-9]|$)" /tmp/out
  rc=$?
  echo "CHECK $1: exit $rc (expected 0)"
  [ "$rc" = 0 ] || failed=1
}

# says NAME TEXT: whether the last check's stderr holds TEXT.
says() {
  grep -qF "$2" /tmp/err
  rc=$?
  echo "CHECK $1: exit $rc (expected 0)"
  [ "$rc" = 0 ] || failed=1
}

echo "guest kernel $(uname -r)"
export QUORV_IMAGES=/images

# The 8250 driver: the simulator listens at 9600, so the update searches for it.
check 8250-update 0 quorvctl -p /dev/ttyS1 update --verify --trace
for speed in 9600 19200 38400 57600 115200; do
  check "8250-info-$speed" 0 quorvctl -p /dev/ttyS1 -s "$speed" info
done
# The update put the driver's low-latency flag back: a new run finds it clear.
check 8250-flag-restored 0 quorvctl -p /dev/ttyS1 --trace info
says 8250-flag-set-again "device low-latency flag set"
check 8250-ports 0 quorvctl ports
lists 8250-ports-lists-ttyS1 ttyS1
# ttyS3 has a device node but no UART behind it.
check 8250-empty-port 6 quorvctl -p /dev/ttyS3 info
says 8250-empty-port-named "no serial hardware answers behind /dev/ttyS3"

# The FTDI driver behind an xHCI controller, loaded in dependency order.
while read -r m; do
  insmod "/modules/$m.ko" || echo "insmod $m failed"
done </modules/order
for _ in $(seq 1 100); do
  [ -c /dev/ttyUSB0 ] && break
  sleep 0.1
done
echo "usb serial: $(ls /sys/bus/usb-serial/devices 2>/dev/null) \
driver $(basename "$(readlink /sys/class/tty/ttyUSB0/device/driver 2>/dev/null)")"
check ftdi-update 0 quorvctl -p /dev/ttyUSB0 update --verify --trace
check ftdi-flag-restored 0 quorvctl -p /dev/ttyUSB0 --trace info
says ftdi-flag-set-again "device low-latency flag set"
check ftdi-ports 0 quorvctl ports
lists ftdi-ports-lists-ttyUSB0 ttyUSB0

if [ "$failed" = 0 ]; then echo "ALL PASSED"; else echo "FAILED"; fi
sync
poweroff -f
