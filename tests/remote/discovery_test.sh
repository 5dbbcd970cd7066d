#!/usr/bin/env bash
# The panel found on a network of its own: two network namespaces joined
# by a veth pair, each with its own system-style D-Bus and Avahi daemon
# (no systemd). The panel serves in one, bound to its veth address; from
# the other, avahi-browse and lxi-tools' mDNS discovery must find the
# _scpi-raw._tcp service with the LXI keys equal to *IDN?'s fields, and the
# allow-list must serve the one client address it names and refuse another.
#
# Usage: discovery_test.sh PANEL_EXECUTABLE
# Needs root and network namespaces; ends with 77 (skipped) and the reason
# where it cannot make them or the tools are missing. Whatever ends it,
# its daemons, the panel and the namespaces go with it.
set -uo pipefail
panel=${1:?usage: discovery_test.sh PANEL_EXECUTABLE}
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; [[ -s ${tmp:-/nonexistent}/panel.err ]] && sed 's/^/  panel: /' "$tmp/panel.err"; exit 1; }

[[ $(id -u) == 0 ]] || skip "needs root to make network namespaces"
for tool in ip dbus-daemon avahi-daemon avahi-browse lxi unshare; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

tag=$$
server_ns=vr520s$tag
client_ns=vr520c$tag
server_if=vrs$tag
client_if=vrc$tag
server_addr=10.251.0.1
client_addr=10.251.0.2   # allowed
stranger_addr=10.251.0.3 # on the same link, outside the allow-list
port=5025
tmp=$(mktemp -d)
pids=()

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  ip netns del "$server_ns" 2>/dev/null
  ip netns del "$client_ns" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

ip netns add "$server_ns" 2>/dev/null || skip "cannot make a network namespace"
ip netns add "$client_ns" || skip "cannot make a second network namespace"
ip link add "$server_if" type veth peer name "$client_if" || skip "cannot make a veth pair"
ip link set "$server_if" netns "$server_ns"
ip link set "$client_if" netns "$client_ns"
ip -n "$server_ns" addr add "$server_addr/24" dev "$server_if"
ip -n "$client_ns" addr add "$client_addr/24" dev "$client_if"
ip -n "$client_ns" addr add "$stranger_addr/24" dev "$client_if"
for ns in "$server_ns" "$client_ns"; do ip -n "$ns" link set lo up; done
ip -n "$server_ns" link set "$server_if" up multicast on
ip -n "$client_ns" link set "$client_if" up multicast on

# One bus and one Avahi daemon per namespace. The daemon keeps its pid file
# and socket in a fixed /run/avahi-daemon, so each gets a /run of its own.
start_daemons() {  # SIDE NAMESPACE INTERFACE
  local side=$1 ns=$2 iface=$3 dir=$tmp/$1
  mkdir -p "$dir"
  sed "s|@BUS_PATH@|$dir/bus|" "$here/test_bus.conf" >"$dir/bus.conf"
  cat >"$dir/avahi.conf" <<CONF
[server]
host-name=vr520-$side-$tag
use-ipv4=yes
use-ipv6=no
allow-interfaces=$iface
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
CONF
  ip netns exec "$ns" dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile >"$dir/bus.log" 2>&1 &
  pids+=($!)
  local i
  for ((i = 0; i < 100; ++i)); do [[ -S $dir/bus ]] && break; sleep 0.1; done
  [[ -S $dir/bus ]] || fail "the $side D-Bus did not start: $(cat "$dir/bus.log")"
  DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/bus ip netns exec "$ns" unshare -m --propagation private \
    sh -c "mount -t tmpfs tmpfs /run && mkdir /run/avahi-daemon &&
           exec avahi-daemon -f '$dir/avahi.conf' --no-chroot --no-drop-root --no-rlimits --no-proc-title" \
    >"$dir/avahi.log" 2>&1 &
  pids+=($!)
  for ((i = 0; i < 100; ++i)); do grep -q "Server startup complete" "$dir/avahi.log" && break; sleep 0.1; done
  grep -q "Server startup complete" "$dir/avahi.log" || fail "the $side Avahi daemon did not start: $(cat "$dir/avahi.log")"
}
start_daemons server "$server_ns" "$server_if"
start_daemons client "$client_ns" "$client_if"

in_client() { DBUS_SYSTEM_BUS_ADDRESS=unix:path=$tmp/client/bus ip netns exec "$client_ns" "$@"; }

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DBUS_SYSTEM_BUS_ADDRESS=unix:path=$tmp/server/bus \
  ip netns exec "$server_ns" "$panel" --headless --simulate --scpi "$server_addr:$port" \
  --scpi-allow "$client_addr/32" 2>"$tmp/panel.err" &
pids+=($!)
for ((i = 0; i < 200; ++i)); do grep -q "published as" "$tmp/panel.err" && break; sleep 0.1; done
grep -q "published as" "$tmp/panel.err" || fail "the panel did not say it was published"

# One SCPI query from ADDRESS in the client namespace; the answer, or
# nothing when the connection was refused or closed.
query() {  # ADDRESS LINE
  in_client /usr/bin/python3 - "$1" "$server_addr" "$port" "$2" <<'PY'
import socket, sys
source, host, port, line = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
s = socket.socket()
s.settimeout(5)
s.bind((source, 0))
try:
    s.connect((host, port))
    s.sendall(line.encode() + b"\n")
    answer = b""
    while not answer.endswith(b"\n"):
        part = s.recv(4096)
        if not part:
            break
        answer += part
    print(answer.decode().strip())
except OSError:
    pass
PY
}

idn=$(query "$client_addr" "*IDN?")
IFS=, read -r maker model serial firmware <<<"$idn"
[[ -n $firmware ]] || fail "*IDN? from the allowed address gave '$idn'"

# avahi-browse: one resolved line per protocol and interface, ';'-separated,
# the TXT strings last, each in quotes. A first browse may come before the
# announcement has crossed, so it is asked again for a while.
found=
for ((i = 0; i < 20; ++i)); do
  found=$(in_client avahi-browse -r -t -p _scpi-raw._tcp 2>"$tmp/browse.err" | grep '^=' | head -n 1)
  [[ -n $found ]] && break
  sleep 0.5
done
[[ -n $found ]] || fail "avahi-browse found no _scpi-raw._tcp service: $(cat "$tmp/browse.err")"
IFS=';' read -r _ _ _ name _ _ _ address service_port txt <<<"$found"
[[ $address == "$server_addr" && $service_port == "$port" ]] ||
  fail "avahi-browse resolved $address:$service_port, not $server_addr:$port: $found"
[[ $name == "$model\\032$serial" ]] || fail "the service is named '$name', not '$model $serial'"
for pair in txtvers=1 "Manufacturer=$maker" "Model=$model" "SerialNumber=$serial" "FirmwareVersion=$firmware"; do
  [[ $txt == *"\"$pair\""* ]] || fail "TXT record lacks $pair: $txt"
done

# lxi-tools' mDNS discovery: the service by name at its address and port.
lxi_out=$(in_client timeout 20 lxi discover -m 2>&1)
grep -qF "Found \"$model $serial\" on address $server_addr" <<<"$lxi_out" ||
  fail "lxi discover -m did not find '$model $serial' at $server_addr: $lxi_out"
grep -qF "scpi-raw service on port $port" <<<"$lxi_out" || fail "lxi discover -m did not list port $port: $lxi_out"

# The allow-list: the address outside it is closed at connect and said once.
stranger=$(query "$stranger_addr" "*IDN?")
[[ -z $stranger ]] || fail "a client from $stranger_addr, outside the allow-list, was answered: '$stranger'"
query "$stranger_addr" "*IDN?" >/dev/null
[[ $(grep -c "$stranger_addr" "$tmp/panel.err") == 1 ]] || fail "the refused address is not said exactly once"
[[ $(query "$client_addr" "*IDN?") == "$idn" ]] || fail "the allowed client is no longer served"

# Ending the panel withdraws the service.
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null
for ((i = 0; i < 20; ++i)); do
  in_client avahi-browse -r -t -p _scpi-raw._tcp 2>/dev/null | grep -q '^=' || break
  sleep 0.5
done
in_client avahi-browse -r -t -p _scpi-raw._tcp 2>/dev/null | grep -q '^=' && fail "the service stays published after the panel ended"
echo "found '$model $serial' at $server_addr:$port; TXT $txt"
exit 0
