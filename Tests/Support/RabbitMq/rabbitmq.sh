#!/usr/bin/env bash
# Runs a private RabbitMQ (STOMP over TCP and WebSocket) from a directory on loopback, with its own epmd.
#   rabbitmq.sh start DIR STOMP_PORT WS_PORT AMQP_PORT DIST_PORT EPMD_PORT ACCOUNTS_FILE WSS_PORT
#                                 writes the config, the definitions and a self-signed certificate for "localhost"
#                                 (DIR/tls/ca.crt), starts epmd and the broker in the background
#   rabbitmq.sh wait DIR          waits until the STOMP ports accept connections and a login works (8-10 s)
#   rabbitmq.sh stop DIR          TERM by the recorded PIDs (broker, then epmd), wait, then KILL
# ACCOUNTS_FILE holds one "login password" pair a line; every account may use the virtual hosts "127.0.0.1" and
# "localhost", the host names the tests connect to, so the STOMP "host" header selects one. The broker keeps its data in DIR, so a
# stop and a start with the same ports is a restart.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|wait|stop DIR [...]" >&2; exit 2; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
RMQ=/usr/lib/rabbitmq/bin/rabbitmq-server

write_definitions() {
	python3 - "$1" "$dir/definitions.json" <<'PY'
import base64, hashlib, json, os, sys
users, perms = [], []
for line in open(sys.argv[1]):
    parts = line.rstrip("\n").split(" ", 1)
    if len(parts) != 2 or not parts[0]:
        continue
    login, password = parts
    salt = os.urandom(4)
    digest = hashlib.sha256(salt + password.encode()).digest()
    users.append({"name": login, "password_hash": base64.b64encode(salt + digest).decode(),
                  "hashing_algorithm": "rabbit_password_hashing_sha256", "tags": []})
    for vhost in ("127.0.0.1", "localhost"):
        perms.append({"user": login, "vhost": vhost, "configure": ".*", "write": ".*", "read": ".*"})
json.dump({"users": users, "vhosts": [{"name": "127.0.0.1"}, {"name": "localhost"}], "permissions": perms},
          open(sys.argv[2], "w"))
PY
}

stomp_login() {
	python3 - "$1" "$dir/accounts.first" <<'PY' 2>/dev/null
import socket, sys
login, password = open(sys.argv[2]).read().rstrip("\n").split(" ", 1)
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2)
s.sendall(("CONNECT\naccept-version:1.2\nhost:127.0.0.1\nlogin:%s\npasscode:%s\n\n\0" % (login, password)).encode())
sys.exit(0 if s.recv(9) == b"CONNECTED" else 1)
PY
}

wait_port() {
	(exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null
}

case "$cmd" in
start)
	stomp=$3 ws=$4 amqp=$5 dist=$6 epmd_port=$7 accounts=$8 wss=$9
	mkdir -p "$dir/home" "$dir/mnesia" "$dir/log" "$dir/tls"
	if [ ! -f "$dir/tls/ca.crt" ]; then
		openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost" \
			-keyout "$dir/tls/server.key" -out "$dir/tls/ca.crt" >/dev/null 2>&1
	fi
	[ -f "$dir/definitions.json" ] || write_definitions "$accounts"
	head -n 1 "$accounts" >"$dir/accounts.first"
	cat >"$dir/rabbitmq.conf" <<CFG
listeners.tcp.default = 127.0.0.1:$amqp
stomp.listeners.tcp.1 = 127.0.0.1:$stomp
web_stomp.tcp.ip = 127.0.0.1
web_stomp.tcp.port = $ws
web_stomp.ssl.ip = 127.0.0.1
web_stomp.ssl.port = $wss
web_stomp.ssl.certfile = $dir/tls/ca.crt
web_stomp.ssl.keyfile = $dir/tls/server.key
load_definitions = $dir/definitions.json
loopback_users = none
log.console = true
log.console.level = warning
log.file = false
CFG
	echo '[rabbitmq_stomp,rabbitmq_web_stomp].' >"$dir/enabled_plugins"
	echo "$stomp $ws $wss" >"$dir/ports"
	export ERL_EPMD_ADDRESS=127.0.0.1 ERL_EPMD_PORT=$epmd_port
	if [ ! -f "$dir/epmd.pid" ] || ! kill -0 "$(cat "$dir/epmd.pid")" 2>/dev/null; then
		epmd -address 127.0.0.1 -port "$epmd_port" >>"$dir/log/epmd.out" 2>&1 &
		echo $! >"$dir/epmd.pid"
	fi
	HOME="$dir/home" RABBITMQ_CONFIG_FILE="$dir/rabbitmq.conf" RABBITMQ_ENABLED_PLUGINS_FILE="$dir/enabled_plugins" \
		RABBITMQ_MNESIA_BASE="$dir/mnesia" RABBITMQ_LOG_BASE="$dir/log" RABBITMQ_NODENAME="jix$epmd_port@localhost" \
		RABBITMQ_NODE_IP_ADDRESS=127.0.0.1 RABBITMQ_NODE_PORT="$amqp" RABBITMQ_DIST_PORT="$dist" \
		RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}" \
		setsid "$RMQ" >>"$dir/log/broker.out" 2>&1 </dev/null &
	echo $! >"$dir/broker.pid"
	;;
wait)
	read -r stomp ws wss <"$dir/ports"
	pid=$(cat "$dir/broker.pid")
	for _ in $(seq 1 600); do
		# Open ports come before the accounts are loaded: ready is when a CONNECT of the first account succeeds.
		if wait_port "$stomp" && wait_port "$ws" && wait_port "$wss" && stomp_login "$stomp"; then exit 0; fi
		kill -0 "$pid" 2>/dev/null || { echo "rabbitmq exited; see $dir/log/broker.out" >&2; tail -20 "$dir/log/broker.out" >&2; exit 1; }
		sleep 0.05
	done
	echo "rabbitmq did not open ports $stomp $ws" >&2
	exit 1
	;;
stop)
	for name in broker epmd; do
		[ -f "$dir/$name.pid" ] || continue
		pid=$(cat "$dir/$name.pid")
		# The broker runs in its own session: its Erlang children (the VM, the port helpers) go with it.
		if [ "$name" = broker ]; then kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
		else kill -TERM "$pid" 2>/dev/null || true; fi
		for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
		if [ "$name" = broker ]; then kill -KILL -- "-$pid" 2>/dev/null || true; fi
		kill -KILL "$pid" 2>/dev/null || true
		rm -f "$dir/$name.pid"
	done
	;;
*)
	echo "unknown command $cmd" >&2; exit 2 ;;
esac
