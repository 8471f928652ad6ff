#!/usr/bin/env bash
# Runs a private prosody (XMPP server with the MUC component "conference.localhost") from a directory, listening on
# both loopback addresses (127.0.0.1 and ::1) on one port.
#   prosody.sh start DIR [PORT]         writes DIR/prosody.cfg.lua, starts prosody, waits until it listens on the port
#                                       itself, prints the port; refuses when DIR's prosody still runs, and stops
#                                       and reports a prosody that cannot listen (the port is in use)
#   prosody.sh stop DIR                 TERM by the recorded PID (when it is DIR's prosody), wait, then KILL
#   prosody.sh register DIR USER PASS [DOMAIN]   creates (or resets) USER@DOMAIN (default localhost; the server
#                                       also serves "other.localhost")
#   prosody.sh cert DIR                 makes DIR/tls/localhost.{crt,key} (self-signed); the next start offers STARTTLS
# Accounts listed in DIR/groups.txt (one bare JID a line, under a "[Friends]" header) see each other's presence.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop|register DIR [...]" >&2; exit 2; }
mkdir -p "$dir/data"
dir=$(cd "$dir" && pwd)
cfg="$dir/prosody.cfg.lua"
pidfile="$dir/prosody.pid"

free_port() {
	python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
while True:
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]
    t = socket.socket(socket.AF_INET6)
    try:
        t.bind(("::1", port)); print(port); break
    except OSError:
        pass
    finally:
        s.close(); t.close()
PY
}

write_config() {
	local port=$1
	[ -f "$dir/groups.txt" ] || printf '[Friends]\n' >"$dir/groups.txt"
	local tls_off='"tls";' tls_on='' ssl_line=''
	if [ -f "$dir/tls/localhost.crt" ]; then
		tls_off=''
		tls_on='; "tls"'
		ssl_line="ssl = { certificate = \"$dir/tls/localhost.crt\"; key = \"$dir/tls/localhost.key\" }"
	fi
	cat >"$cfg" <<CFG
-- Written by tools/prosody.sh; loopback only, for tests.
run_as_root = true
daemonize = false
pidfile = "$pidfile"
data_path = "$dir/data"
interfaces = { "127.0.0.1", "::1" }
c2s_ports = { $port }
c2s_interfaces = { "127.0.0.1", "::1" }
s2s_ports = { }
http_ports = { }
https_ports = { }
admin_socket = "$dir/prosody.sock"
log = { { levels = { min = "warn" }, to = "file", filename = "$dir/prosody.log" } }
modules_enabled = { "roster"; "saslauth"; "disco"; "ping"; "presence"; "groups"; "posix"; "register"$tls_on }
modules_disabled = { "s2s"; "offline"; $tls_off "http"; "admin_telnet"; "bosh"; "websocket" }
certificates = "$dir/tls"
$ssl_line
allow_registration = true
min_seconds_between_registrations = 0
authentication = "internal_hashed"
c2s_require_encryption = false
allow_unencrypted_plain_auth = true
groups_file = "$dir/groups.txt"
limits = { c2s = { rate = "100mb/s" } }
-- Above the client's own bound on an inbound stanza, so tests can send one past it.
c2s_stanza_size_limit = 4194304
VirtualHost "localhost"
Component "conference.localhost" "muc"
  restrict_room_creation = false
  muc_room_default_public = true
  muc_room_default_history_length = 20
-- A second domain on the same server, for tests of senders from another domain.
VirtualHost "other.localhost"
CFG
}

# The inodes of the sockets that listen on a port, IPv4 and IPv6.
listen_inodes() {
	local hex
	hex=$(printf '%04X' "$1")
	awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { print $10 }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# Whether the process holds every socket listening on the port, one for each loopback address: a port that answers
# may belong to another server.
owns_port() {
	local pid=$1 port=$2 inode fds n=0
	fds=$(ls -l /proc/"$pid"/fd 2>/dev/null) || return 1
	for inode in $(listen_inodes "$port"); do
		grep -qF "socket:[$inode]" <<<"$fds" || return 1
		n=$((n + 1))
	done
	[ "$n" -ge 2 ]
}

# Whether the recorded process is the prosody of this folder (not a recycled pid).
runs_here() {
	local pid=$1
	[ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "--config $cfg "
}

stop_pid() {
	local pid=$1
	if kill -TERM "$pid" 2>/dev/null; then
		for _ in $(seq 1 250); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
		kill -KILL "$pid" 2>/dev/null || true
	fi
}

# Waits until the started prosody listens on the port itself; a prosody that exits, cannot bind or takes too long is
# reported (and stopped).
wait_port() {
	local port=$1 pid=$2
	for _ in $(seq 1 250); do
		owns_port "$pid" "$port" && return 0
		if ! kill -0 "$pid" 2>/dev/null; then
			echo "prosody exited; see $dir/prosody.log" >&2
			return 1
		fi
		if grep -q "Failed to open server port" "$dir/prosody.log" 2>/dev/null; then
			echo "prosody cannot listen on port $port: $(grep -m1 "Failed to open server port" "$dir/prosody.log" |
				sed 's/.*Failed to open/failed to open/'); stopped it" >&2
			return 1
		fi
		sleep 0.02
	done
	echo "prosody did not open port $port within 5 s; stopped it; see $dir/prosody.log" >&2
	return 1
}

case "$cmd" in
start)
	if [ -f "$pidfile.run" ]; then
		old=$(cat "$pidfile.run")
		if runs_here "$old"; then
			echo "prosody.sh: a prosody (pid $old) already runs from $dir; run 'prosody.sh stop $dir' first" >&2
			exit 1
		fi
		rm -f "$pidfile.run"
	fi
	port=${3:-$(free_port)}
	write_config "$port"
	: >"$dir/prosody.log"
	prosody --config "$cfg" -F >>"$dir/prosody.out" 2>&1 &
	pid=$!
	echo "$pid" >"$pidfile.run"
	if ! wait_port "$port" "$pid"; then
		stop_pid "$pid"
		rm -f "$pidfile.run"
		exit 1
	fi
	echo "$port"
	;;
stop)
	[ -f "$pidfile.run" ] || exit 0
	pid=$(cat "$pidfile.run")
	if runs_here "$pid"; then
		stop_pid "$pid"
	fi
	rm -f "$pidfile.run"
	;;
cert)
	mkdir -p "$dir/tls"
	openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost" \
		-keyout "$dir/tls/localhost.key" -out "$dir/tls/localhost.crt" >/dev/null 2>&1
	;;
register)
	[ -f "$cfg" ] || write_config 5222
	prosodyctl --config "$cfg" register "$3" "${5:-localhost}" "$4" >/dev/null
	;;
*)
	echo "unknown command $cmd" >&2; exit 2 ;;
esac
