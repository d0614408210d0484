#!/usr/bin/env bash
# Starts and stops the services the end-to-end suites need: for now one
# throw-away MariaDB server on loopback, in a temporary data directory.
#
#   eval "$(bash scripts/services.sh start)"   # prints export lines
#   bash scripts/services.sh stop              # uses the exported variables
#
# Only the export lines go to stdout (they are eval'ed by the caller);
# every diagnostic goes to stderr.
set -euo pipefail

say() { echo "services: $*" >&2; }

find_server() {
  local c
  for c in mariadbd mysqld /usr/sbin/mariadbd /usr/sbin/mysqld; do
    if command -v "$c" >/dev/null 2>&1; then
      command -v "$c"
      return 0
    fi
  done
  return 1
}

port_in_use() {
  # A successful connect means someone listens there already.
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

random_hex() {
  head -c "$1" /dev/urandom | od -An -tx1 | tr -d ' \n'
}

# Prints the variables even on failure so that suites which need the
# database fail loudly instead of skipping.
fail_start() {
  say "$*"
  [ -n "${TMP_DIR:-}" ] && [ -f "$TMP_DIR/error.log" ] && tail -n 30 "$TMP_DIR/error.log" >&2
  if [ -n "${SERVER_PID:-}" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    sleep 1
  fi
  [ -n "${TMP_DIR:-}" ] && rm -rf "$TMP_DIR"
  echo "export VQ_REQUIRE_MYSQL=1"
  exit 1
}

start() {
  local server install client admin
  server=$(find_server) || fail_start "no MariaDB server found (install mariadb-server)"
  install=$(command -v mariadb-install-db || command -v mysql_install_db) ||
    fail_start "mariadb-install-db not found"
  client=$(command -v mariadb || command -v mysql) || fail_start "mariadb client not found"
  admin=$(command -v mariadb-admin || command -v mysqladmin) || fail_start "mariadb-admin not found"

  TMP_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vq-services.XXXXXX")
  local run_user
  run_user=$(id -un)
  # mariadbd refuses to run as root unless told so explicitly.
  local user_flag="--user=$run_user"

  if ! "$install" --no-defaults --datadir="$TMP_DIR/data" "$user_flag" \
      --auth-root-authentication-method=normal --skip-test-db \
      >"$TMP_DIR/install.log" 2>&1; then
    cat "$TMP_DIR/install.log" >&2
    fail_start "mariadb-install-db failed"
  fi

  local sock="$TMP_DIR/mysqld.sock" pidfile="$TMP_DIR/mysqld.pid" port="" attempt
  for attempt in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" && continue
    rm -f "$pidfile"
    setsid "$server" --no-defaults --datadir="$TMP_DIR/data" "$user_flag" \
      --bind-address=127.0.0.1 --port="$port" --socket="$sock" --pid-file="$pidfile" \
      --log-error="$TMP_DIR/error.log" --skip-name-resolve --skip-log-bin \
      --innodb-buffer-pool-size=64M --max-connections=300 --max-allowed-packet=64M \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
      </dev/null >>"$TMP_DIR/server.log" 2>&1 &
    SERVER_PID=$!
    local waited=0
    while [ $waited -lt 600 ]; do
      if ! kill -0 "$SERVER_PID" 2>/dev/null; then
        break
      fi
      if "$admin" --no-defaults --socket="$sock" -uroot --connect-timeout=2 ping >/dev/null 2>&1; then
        break 2
      fi
      sleep 0.1
      waited=$((waited + 1))
    done
    if kill -0 "$SERVER_PID" 2>/dev/null; then
      fail_start "MariaDB did not answer within 60 s"
    fi
    say "MariaDB failed to start on port $port (attempt $attempt), retrying"
    SERVER_PID=""
  done
  [ -n "${SERVER_PID:-}" ] || fail_start "MariaDB could not be started"

  local db=vqarchive user=vq password reader=vqreader reader_password
  password=$(random_hex 12)
  reader_password=$(random_hex 12)
  # The suites create throw-away databases named vq_* beside the main one,
  # hence the pattern grants.
  if ! "$client" --no-defaults --socket="$sock" -uroot >&2 <<SQL; then
CREATE DATABASE \`$db\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER '$user'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON \`vq%\`.* TO '$user'@'127.0.0.1';
GRANT ALL PRIVILEGES ON \`vq%\`.* TO '$user'@'localhost';
CREATE USER '$reader'@'127.0.0.1' IDENTIFIED BY '$reader_password';
CREATE USER '$reader'@'localhost' IDENTIFIED BY '$reader_password';
GRANT SELECT ON \`vq%\`.* TO '$reader'@'127.0.0.1';
GRANT SELECT ON \`vq%\`.* TO '$reader'@'localhost';
FLUSH PRIVILEGES;
SQL
    fail_start "could not create the database and its user"
  fi

  say "MariaDB $("$server" --version | awk '{print $3}') on 127.0.0.1:$port (pid $SERVER_PID, dir $TMP_DIR)"
  echo "export VQ_SERVICES_PID=$SERVER_PID"
  echo "export VQ_SERVICES_DIR=$TMP_DIR"
  # Client statements run on the reader account, which may only SELECT.
  echo "export VQ_MYSQL_URL=mysql://$user:$password@127.0.0.1:$port/$db?reader=$reader:$reader_password"
  echo "export VQ_REQUIRE_MYSQL=1"
}

stop() {
  local pid="${VQ_SERVICES_PID:-}" dir="${VQ_SERVICES_DIR:-}"
  if [ -z "$pid" ] && [ -n "$dir" ] && [ -f "$dir/mysqld.pid" ]; then
    pid=$(cat "$dir/mysqld.pid")
  fi
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    local waited=0
    while kill -0 "$pid" 2>/dev/null && [ $waited -lt 300 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    if kill -0 "$pid" 2>/dev/null; then
      say "MariaDB (pid $pid) did not stop, killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  # Only ever remove a directory this script created.
  case "$dir" in
    */vq-services.*) [ -d "$dir" ] && rm -rf "$dir" ;;
    "") ;;
    *) say "not removing unexpected directory '$dir'" ;;
  esac
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *)
    say "usage: $0 start|stop"
    exit 2
    ;;
esac
