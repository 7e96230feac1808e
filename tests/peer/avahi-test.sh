#!/bin/sh
# Runs the given test binary's AvahiLive tests against a real avahi-daemon on a
# private system bus, inside network and mount namespaces of their own: a veth
# pair is the only network the daemon sees, and /run is a private tmpfs, so
# the machine's own bus, daemon and network are never touched. Needs root (or
# the namespaces) and the avahi-daemon package; skips (77) without them.
set -eu

binary="$1"

skip() {
    echo "skipped: $1" >&2
    exit 77
}
command -v avahi-daemon >/dev/null 2>&1 || skip "avahi-daemon is missing (scripts/deps installs it)"
command -v dbus-daemon >/dev/null 2>&1 || skip "dbus-daemon is missing (scripts/deps installs it)"
command -v ip >/dev/null 2>&1 || skip "ip (iproute2) is missing"
unshare --net --mount true 2>/dev/null || skip "cannot make network and mount namespaces (needs root)"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT INT TERM

cat >"$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$scratch/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat >"$scratch/avahi.conf" <<CONF
[server]
host-name=nemba-test
use-ipv4=yes
use-ipv6=yes
allow-interfaces=nemba0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF

unshare --net --mount sh -c '
    set -eu
    scratch="$1"
    binary="$2"
    # The daemon keeps its pid file and socket under /run/avahi-daemon.
    mount -t tmpfs nemba-avahi-test /run
    mkdir /run/avahi-daemon
    ip link set lo up
    ip link add nemba0 type veth peer name nemba1
    ip addr add 10.77.0.1/24 dev nemba0
    ip addr add fd77::1/64 dev nemba0 nodad
    ip link set nemba0 up
    ip link set nemba1 up
    dbus-daemon --config-file="$scratch/bus.conf" --fork --print-pid >"$scratch/bus.pid"
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$scratch/bus"
    avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$scratch/avahi.conf" >"$scratch/avahi.log" 2>&1 &
    status=0
    NEMBA_TEST_AVAHI=1 NEMBA_TEST_AVAHI_CONF="$scratch/avahi.conf" "$binary" --gtest_filter="AvahiLive.*" || status=$?
    # Whichever daemon runs now: the tests restart it.
    avahi-daemon -k 2>/dev/null || true
    kill "$(cat "$scratch/bus.pid")" 2>/dev/null || true
    if [ "$status" -ne 0 ]; then cat "$scratch/avahi.log" >&2; fi
    exit "$status"
' sh "$scratch" "$binary"
