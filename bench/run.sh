#!/usr/bin/env bash
# The load benchmark: builds the service (Release), provisions temporary databases, and measures
# each scenario with wrk against the service, against the Node.js peer (bench/node: fastify and
# better-sqlite3 on one connection held open, statements prepared once), and against nginx
# serving the same answer bytes and header fields as static content (the ceiling of HTTP serving
# on this machine). Service, Node and nginx take turns (A, B, C, A, B, C, ...); the table quotes
# medians and their ratios. Then the database ceiling (SQLite alone, no HTTP), the
# idle-connection memory, and the micro-benchmarks.
#
# Usage: bench/run.sh            full run (about 12 minutes on 15 cores)
#        QUICK=1 bench/run.sh    shorter runs, same scenarios
# Settings (environment): DURATION (s per wrk run), ROUNDS (turns per server), WRK_THREADS,
# SCENARIOS (names, blank-separated), JOURNALS (journal modes of the database file, default
# "wal delete": every scenario runs on a file of each), IDLE=0 (skip the idle scenario),
# MICRO=0, CEILING=0, CALIBRATE=0 (skip the wrk-thread check), KEEP=1 (keep the work directory),
# NODE=0 (leave out the Node.js peer), CPUS (a CPU list such as 0,1: the service, the peers and
# the database ceiling run on those CPUs alone, wrk on the others), BASELINE (another service
# binary, such as a build of the code before a change: measured in the same turns as the service,
# on the same files, with its own rows and the service's ratios against it).
#
# The mixed scenario runs 48 list connections and 16 connections that create and delete (so that
# the table keeps its size) at once, against the service and the Node.js peer.
#
# Runs inside a private network namespace (as root): port 8081 and the loopback addresses
# 127.0.0.x belong to this run alone, so servers and tests of other checkouts cannot interfere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"

if [ -z "${QUORVANE_BENCH_INSIDE:-}" ]; then
  "$root/scripts/install-deps" wrk nginx libnginx-mod-http-headers-more-filter \
    libbenchmark-dev util-linux iproute2 curl
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BENCH=ON \
    -DQUORVANE_TESTS=OFF >/dev/null
  ninja -C "$build" quorvane db_ceiling idle_conns micro_request_reader micro_json_writer \
    micro_decode_json >/dev/null
  if [ "${NODE:-1}" = 1 ]; then
    command -v npm >/dev/null || "$root/scripts/install-deps" nodejs npm
    # better-sqlite3 builds from source against the machine's Node.js headers (about 2 minutes).
    peer="$root/bench/node"
    if [ ! -f "$peer/node_modules/.package-lock.json" ] ||
      [ "$peer/package-lock.json" -nt "$peer/node_modules/.package-lock.json" ]; then
      (cd "$peer" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    fi
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "run.sh: needs root (network namespace, descriptor limits)" >&2
    exit 1
  fi
  exec unshare --net env QUORVANE_BENCH_INSIDE=1 "$0" "$@"
fi

ip link set lo up
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
# Per-namespace settings: room for the idle scenario's connections and quick port reuse.
sysctl -q -w net.core.somaxconn=65535 net.ipv4.tcp_max_syn_backlog=65535 \
  net.ipv4.ip_local_port_range="1024 65000" net.ipv4.tcp_tw_reuse=1 || true

QUICK=${QUICK:-0}
if [ "$QUICK" = 1 ]; then
  DURATION=${DURATION:-3}
  WARMUP=1
  IDLE_COUNTS=${IDLE_COUNTS:-"10000 100000"}
else
  DURATION=${DURATION:-10}
  WARMUP=2
  IDLE_COUNTS=${IDLE_COUNTS:-"10000 100000"}
fi
ROUNDS=${ROUNDS:-2}
NODE=${NODE:-1}
JOURNALS=${JOURNALS:-"wal delete"}
CPUS=${CPUS:-}
BASELINE=${BASELINE:+$(realpath "$BASELINE")}
if [ -n "$CPUS" ]; then
  # The servers on CPUS, wrk on every other CPU of this process.
  pin=(taskset -c "$CPUS")
  others=$(python3 - "$CPUS" <<'PY'
import os, sys
mine = set()
for part in sys.argv[1].split(","):
    lo, _, hi = part.partition("-")
    mine.update(range(int(lo), int(hi or lo) + 1))
print(",".join(str(c) for c in sorted(set(os.sched_getaffinity(0)) - mine)))
PY
  )
  load=(taskset -c "$others")
else
  pin=()
  load=()
fi
cores=$("${pin[@]}" nproc)
WRK_THREADS=${WRK_THREADS:-12}
SCENARIOS=${SCENARIOS-"list100 list10k preflight create create1 create1warm modify delete mixed"}
ORIGIN="http://127.0.0.1"
PORT=8081
URL="http://127.0.0.1:$PORT/api/user"
# Descriptors for both ends: raised past the hard limit where this root may (CAP_SYS_RESOURCE),
# else the hard limit; then the idle scenario's counts are cut to what fits.
NOFILE=300000
if ! prlimit --nofile=$NOFILE:$NOFILE true 2>/dev/null; then
  NOFILE=$(ulimit -Hn)
fi

work=$(mktemp -d /tmp/quorvane-bench.XXXXXX)
chmod 755 "$work"
server_pid=""
cleanup() {
  stop_process "$server_pid"
  [ "${KEEP:-0}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

log() { echo "# $*" >&2; }

# --- databases -------------------------------------------------------------------------------

provision_template() {
  "$root/bench/provision.sh" "$work/template-$1-$2.db" "$1" "$2" >/dev/null
}

# A fresh run directory holding ./quorvane.db with R rows, in journal mode J (default wal).
fresh_dir() {
  local rows=$1 journal=${2:-wal} dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  cp "$work/template-$rows-$journal.db" "$dir/quorvane.db"
  echo "$dir"
}

# --- servers ---------------------------------------------------------------------------------


start_service() {
  local dir=$1 binary=${2:-$build/quorvane}
  (cd "$dir" && exec "${pin[@]}" prlimit --nofile=$NOFILE:$NOFILE "$binary" >"$dir/service.log" 2>&1) &
  server_pid=$!
  wait_answering "$URL" 5
}

# The Node.js peer in $dir, on its ./quorvane.db.
start_node() {
  local dir=$1
  (cd "$dir" && exec "${pin[@]}" prlimit --nofile=$NOFILE:$NOFILE node "$root/bench/node/server.mjs" \
    "$PORT" >"$dir/node.log" 2>&1) &
  server_pid=$!
  wait_answering "$URL" 10
}

# nginx serving the answer of one scenario: $dir/answer.body as the body, fields like the
# service's (Date, Content-Type, Content-Length, the cross-origin fields; Server, ETag,
# Last-Modified and Accept-Ranges removed). Writes $dir/nginx.conf.
start_nginx() {
  local dir=$1 kind=$2 status=${3:-200} connections=${4:-4096} content
  local cors="add_header Access-Control-Allow-Origin \"$ORIGIN\";
      add_header Access-Control-Allow-Credentials \"true\";
      add_header Access-Control-Allow-Methods \"GET, POST, PATCH, DELETE, OPTIONS\";
      add_header Access-Control-Allow-Headers \"Content-Type, Authorization, X-Custom-Header\";
      add_header Access-Control-Expose-Headers \"X-Custom-Response-Header\";
      add_header Access-Control-Max-Age \"86400\";"
  case $kind in
    file) content="alias $dir/answer.body;" ;;
    text) content="return $status '$(cat "$dir/answer.body")';" ;;
    status) content="return $status;" ;;
  esac
  cat >"$dir/nginx.conf" <<EOF
load_module /usr/lib/nginx/modules/ngx_http_headers_more_filter_module.so;
user root;
worker_processes $cores;
worker_rlimit_nofile $NOFILE;
pid $dir/nginx.pid;
error_log $dir/nginx-error.log;
events { worker_connections $connections; }
http {
  access_log off;
  server_tokens off;
  sendfile on;
  tcp_nodelay on;
  etag off;
  keepalive_requests 100000000;
  keepalive_timeout 600s;
  open_file_cache max=16 inactive=600s;
  open_file_cache_valid 600s;
  default_type application/json;
  more_clear_headers Server Last-Modified Accept-Ranges;
  client_body_buffer_size 64k;
  server {
    listen $PORT backlog=65535;
    location = /api/user {
      $cors
      $content
    }
  }
}
EOF
  "${pin[@]}" prlimit --nofile=$NOFILE:$NOFILE nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/nginx-error.log"
  for _ in $(seq 100); do [ -s "$dir/nginx.pid" ] && break; sleep 0.05; done
  server_pid=$(cat "$dir/nginx.pid")
  wait_answering "$URL" 5
}

stop_server() {
  [ -n "$server_pid" ] || return 0
  kill "$server_pid" 2>/dev/null || true
  # nginx's master is not our child: wait for it by polling.
  wait "$server_pid" 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.05; done
  server_pid=""
  for _ in $(seq 100); do curl -s -o /dev/null "$URL" || break; sleep 0.05; done
}

# Peak RSS in KiB: VmHWM of the process and, for nginx, of its workers (summed).
peak_rss() {
  local pid=$1 total=0 p
  for p in $pid $(pgrep -P "$pid" || true); do
    total=$((total + $(awk '/^VmHWM:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# --- wrk -------------------------------------------------------------------------------------

# Prints "requests_per_s p50_ms p99_ms errors" of one wrk run.
run_wrk() {
  local threads=$1 conns=$2 seconds=$3 script=$4
  [ "$threads" -gt "$conns" ] && threads=$conns
  "${load[@]}" wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency -s "$root/bench/wrk/$script" "$URL" |
    awk '
      function ms(v) {
        if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0;
        if (v ~ /m$/) return v * 60000; if (v ~ /s$/) return v * 1000; return v }
      /^ +50%/ { p50 = ms($2) } /^ +99%/ { p99 = ms($2) }
      /^Requests\/sec:/ { rps = $2 }
      /Non-2xx or 3xx/ { errors += $NF }
      /Socket errors/ { n = split($0, parts, /[ ,]+/); for (i = 1; i <= n; i++) if (parts[i] ~ /^[0-9]+$/) errors += parts[i] }
      END { printf "%.0f %.3f %.3f %d\n", rps, p50, p99, errors }'
}

# Scenario table: rows, connections, wrk script, how nginx answers.
scenario_rows() { case $1 in list10k) echo 10000 ;; *) echo 100 ;; esac; }
scenario_conns() {
  case $1 in list100 | preflight) echo 64 ;; create1*) echo 1 ;; mixed) echo "48+16" ;; *) echo 16 ;; esac
}
scenario_script() {
  case $1 in list100 | list10k) echo list.lua ;; create1*) echo create.lua ;; *) echo "$1.lua" ;; esac
}

# Fetches the service's answer body for the scenario into $dir/answer.body (through a run
# directory of its own, so that the write scenarios start from the provisioned rows).
fetch_answer() {
  local scenario=$1 dir=$2 sample
  sample=$(fresh_dir "$(scenario_rows "$scenario")" "${JOURNALS%% *}")
  start_service "$sample"
  case $scenario in
    list100 | list10k) curl -s -H "Origin: $ORIGIN" "$URL" -o "$dir/answer.body" ;;
    preflight | mixed) : >"$dir/answer.body" ;;
    create*)
      curl -s -X POST -H "Origin: $ORIGIN" -H "Content-Type: application/json" \
        -d '{"basic_tool_type":"laptop"}' "$URL" -o "$dir/answer.body" ;;
    modify)
      curl -s -X PATCH -H "Origin: $ORIGIN" -H "Content-Type: application/json" \
        -d '{"basic_tool_type_old":"laptop","basic_tool_id_old":"TL-1","platform_name_old":"platform-1.example.org","user_name_old":"user1","basic_tool_type":"laptop","basic_tool_id":"TL-1","platform_name":"platform-1.example.org","user_name":"user1"}' \
        "$URL" -o "$dir/answer.body" ;;
    delete)
      curl -s -X DELETE -H "Origin: $ORIGIN" \
        "$URL?basic_tool_type=laptop&basic_tool_id=TL-1&platform_name=platform-1.example.org&user_name=user1" \
        -o "$dir/answer.body" ;;
  esac
  curl -s -D "$dir/service.headers" -o /dev/null -X "$(case $scenario in preflight) echo OPTIONS ;; *) echo GET ;; esac)" \
    -H "Origin: $ORIGIN" "$URL"
  stop_server
  rm -rf "$sample"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# scenario server round rps p50 p99 errors hwm_kb cpu_us_per_request; the service's scenario
# names carry their journal mode ("list100@wal").
results="$work/results.txt"
: >"$results"

# CPU time of process $1 (user + system) in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
ticks=$(getconf CLK_TCK)

measure() {
  local scenario=$1 server=$2 round=$3 nginx_dir=$4 journal=${5:-wal} threads=$WRK_THREADS
  local dir out conns script t0 t1 key=$scenario
  conns=$(scenario_conns "$scenario")
  script=$(scenario_script "$scenario")
  if [ "$server" = node ]; then
    key="$scenario@$journal"
    dir=$(fresh_dir "$(scenario_rows "$scenario")" "$journal")
    start_node "$dir"
    [ "$scenario" = create1warm ] && curl -s -o /dev/null "$URL"
  elif [ "$server" != nginx ]; then
    key="$scenario@$journal"
    dir=$(fresh_dir "$(scenario_rows "$scenario")" "$journal")
    # The in-process write that create1 is compared with, measured in the same directory just
    # before each round: the disk's speed moves with the machine's other work.
    case $scenario in
      create1*)
        local hold=0
        [ "$scenario" = create1warm ] && hold=1
        cp "$work/template-100-$journal.db" "$dir/reference.db"
        "${pin[@]}" "$build/bench/db_ceiling" write "$dir/reference.db" 1 \
          "$([ "$journal" = wal ] && echo 300 || echo 40)" hold=$hold |
          sed 's/.*us_mean=\([0-9]*\).*/\1/' >>"$work/write-reference-$key.txt"
        rm -f "$dir"/reference.db*
        ;;
    esac
    start_service "$dir" "$([ "$server" = baseline ] && echo "$BASELINE")"
    # create1warm: one list first, so that the shared handle keeps a connection to the file
    # open (as when a page lists before it writes); no write's close is then the last one.
    [ "$scenario" = create1warm ] && curl -s -o /dev/null "$URL"
  else
    case $scenario in
      list100 | list10k) start_nginx "$nginx_dir" file ;;
      preflight) start_nginx "$nginx_dir" status 204 ;;
      *) start_nginx "$nginx_dir" text 200 ;;
    esac
  fi
  [ "$WARMUP" -gt 0 ] && run_wrk "$threads" "$conns" "$WARMUP" "$script" >/dev/null
  t0=$(cpu_ticks "$server_pid")
  out=$(run_wrk "$threads" "$conns" "$DURATION" "$script")
  t1=$(cpu_ticks "$server_pid")
  cpu=$(echo "$out" | awk -v t="$((t1 - t0))" -v hz="$ticks" -v s="$DURATION" \
    '{ printf "%.1f", ($1 > 0 ? t / hz * 1e6 / ($1 * s) : 0) }')
  echo "$key $server $round $out $(peak_rss "$server_pid") $cpu" >>"$results"
  log "$key $server round $round: $out hwm_kb=$(peak_rss "$server_pid") cpu_us_per_request=$cpu"
  stop_server
  [ "$server" = nginx ] || rm -rf "$dir"
  return 0
}

# The mixed load: 48 list connections and 16 that create and delete, at once, on the service or
# the Node.js peer ($3). Two rows: mixed-list@J and mixed-write@J; "database is locked" answers
# counted from the report lines.
measure_mixed() {
  local round=$1 journal=$2 server=${3:-service} dir lists writes locked other log
  dir=$(fresh_dir 100 "$journal")
  if [ "$server" = node ]; then
    start_node "$dir"
    log="$dir/node.log"
  else
    start_service "$dir"
    log="$dir/service.log"
  fi
  run_wrk 6 48 "$WARMUP" list.lua >/dev/null &
  other=$!
  run_wrk 4 16 "$WARMUP" createdelete.lua >/dev/null
  wait "$other"
  run_wrk 6 48 "$DURATION" list.lua >"$dir/lists.out" &
  other=$!
  writes=$(run_wrk 4 16 "$DURATION" createdelete.lua)
  wait "$other"
  lists=$(cat "$dir/lists.out")
  locked=$(grep -c "database is locked" "$log" || true)
  echo "mixed-list@$journal $server $round $lists $(peak_rss "$server_pid") 0" >>"$results"
  echo "mixed-write@$journal $server $round $writes $(peak_rss "$server_pid") 0 $locked" >>"$results"
  log "mixed@$journal $server round $round: lists $lists; writes $writes; locked $locked"
  stop_server
  rm -rf "$dir"
}

log "work directory $work; $cores cores; wrk threads $WRK_THREADS; ${DURATION}s per run, $ROUNDS rounds"
for journal in $JOURNALS; do
  provision_template 100 "$journal"
  provision_template 10000 "$journal"
done

# --- wrk threads: enough that wrk is not the bottleneck ------------------------------------
if [ "${CALIBRATE:-1}" = 1 ]; then
  echo "wrk threads check: req/s by wrk threads, 64 connections, ${WARMUP}+3 s each:"
  echo
  printf "| scenario | server | %s |\n|---|---|---|---|---|---|\n" "-t4 | -t8 | -t12 | -t15"
  for scenario in preflight list100; do
    cal="$work/calibrate-$scenario"
    mkdir -p "$cal"
    fetch_answer "$scenario" "$cal"
    for server in nginx service; do
      row="| $scenario | $server |"
      for t in 4 8 12 15; do
        if [ $server = nginx ]; then
          if [ $scenario = preflight ]; then start_nginx "$cal" status 204; else start_nginx "$cal" file; fi
        else
          dir=$(fresh_dir 100)
          start_service "$dir"
        fi
        run_wrk "$t" 64 "$WARMUP" "$(scenario_script $scenario)" >/dev/null
        row="$row $(run_wrk "$t" 64 3 "$(scenario_script $scenario)" | cut -d' ' -f1) |"
        stop_server
        [ $server = service ] && rm -rf "$dir"
      done
      echo "$row"
    done
  done
  echo
fi

# --- load scenarios --------------------------------------------------------------------------
# Each scenario: the service on a file of each journal mode, and nginx, in turns. nginx serves
# the same bytes whatever the journal mode, so it runs once per round.
for scenario in $SCENARIOS; do
  nginx_dir="$work/nginx-$scenario"
  mkdir -p "$nginx_dir"
  [ "$scenario" = mixed ] || fetch_answer "$scenario" "$nginx_dir"
  for round in $(seq "$ROUNDS"); do
    for journal in $JOURNALS; do
      if [ "$scenario" = mixed ]; then
        measure_mixed "$round" "$journal"
        [ "$NODE" = 1 ] && measure_mixed "$round" "$journal" node
      else
        measure "$scenario" service "$round" "$nginx_dir" "$journal"
        [ -n "$BASELINE" ] && measure "$scenario" baseline "$round" "$nginx_dir" "$journal"
        [ "$NODE" = 1 ] && measure "$scenario" node "$round" "$nginx_dir" "$journal"
      fi
    done
    [ "$scenario" = mixed ] || measure "$scenario" nginx "$round" "$nginx_dir"
  done
done

# --- database ceiling ------------------------------------------------------------------------
ceiling="$work/ceiling.txt"
: >"$ceiling"
if [ "${CEILING:-1}" = 1 ]; then
  cs=$((DURATION / 2 > 2 ? DURATION / 2 : 2))
  label() { case $1 in 10000) echo list10k ;; *) echo "list$1" ;; esac; }
  # Runs db_ceiling on the servers' CPUs on a fresh copy of template $1 (rows-journal).
  on_copy() {
    local template=$1
    shift
    rm -f "$work"/ceiling.db*
    cp "$work/template-$template.db" "$work/ceiling.db"
    "${pin[@]}" "$build/bench/db_ceiling" "$1" "$work/ceiling.db" "${@:2}"
  }
  for journal in $JOURNALS; do
    for rows in 100 10000; do
      # A kept connection per thread; the store's pool rule with lists back to back; the same
      # with 20 us between a thread's lists.
      for option in "" idle=2 "idle=2 gap=20"; do
        # shellcheck disable=SC2086 # the options are separate words
        echo "$(label "$rows")@$journal $(on_copy "$rows-$journal" list "$cores" "$cs" $option)" >>"$ceiling"
      done
    done
    # A rollback journal syncs on every commit: fewer writes there.
    count=300
    [ "$journal" = wal ] || count=40
    for option in hold=0 hold=1; do
      for threads in 1 16; do
        echo "write@$journal $(on_copy "100-$journal" write "$threads" "$count" $option)" >>"$ceiling"
      done
    done
  done
  # On the WAL file only: memory statistics on, one thread, the typed and mutex variants, and
  # writes that never check-point on close.
  for rows in 100 10000; do
    for threads in 1 "$cores"; do
      echo "$(label "$rows")@wal $(on_copy "$rows-wal" list "$threads" "$cs" memstatus=on)" >>"$ceiling"
    done
    echo "$(label "$rows")@wal $(on_copy "$rows-wal" list 1 "$cs")" >>"$ceiling"
    for option in typed=1 "typed=1 hold_mutex=1"; do
      # shellcheck disable=SC2086
      echo "$(label "$rows")@wal $(on_copy "$rows-wal" list "$cores" "$cs" $option)" >>"$ceiling"
    done
  done
  for threads in 1 16; do
    echo "write@wal $(on_copy 100-wal write "$threads" 300 nockpt=1)" >>"$ceiling"
  done
  rm -f "$work"/ceiling.db*
fi

# A value of the list ceiling of scenario@journal $1 (memory statistics off, one thread per
# core, no typed or mutex variant): $2 the idle cap (any or 2), $3 the gap, $4 the key.
ceiling_value() {
  grep "^$1 memstatus=off mode=list hold_mutex=0 typed=0 idle=$2 gap_us=$3 threads=$cores " \
    "$ceiling" | sed "s/.* $4=\([0-9.]*\).*/\1/" | head -1 || true
}
# Mean latency of one in-process write; create1warm compares with writes beside an open
# connection. The median of the writes measured before each round; the ceiling's own write
# line when there are none.
ceiling_write_us() {
  local hold=0 journal=${1#*@}
  [ "${1%@*}" = create1warm ] && hold=1
  if [ -s "$work/write-reference-$1.txt" ]; then
    median <"$work/write-reference-$1.txt"
    return
  fi
  grep "^write@$journal .* hold=$hold nockpt=0 threads=1 " "$ceiling" | sed 's/.*us_mean=\([0-9]*\).*/\1/' || true
}

# --- idle connections ------------------------------------------------------------------------
idle="$work/idle.txt"
: >"$idle"
if [ "${IDLE:-1}" = 1 ]; then
  for count in $IDLE_COUNTS; do
    if [ "$count" -gt $((NOFILE - 1000)) ]; then
      log "idle: $count connections do not fit the descriptor limit $NOFILE; measuring $((NOFILE - 1000))"
      count=$((NOFILE - 1000))
    fi
    for mode in never used; do
      dir=$(fresh_dir 100)
      start_service "$dir"
      line=$(prlimit --nofile=$NOFILE:$NOFILE "$build/bench/idle_conns" $PORT "$count" 8 \
        "$server_pid" "$mode" "$ORIGIN" || true)
      echo "service $line hwm_all_kb=$(peak_rss "$server_pid")" >>"$idle"
      log "idle service $line"
      stop_server
      rm -rf "$dir"
    done
    nginx_dir="$work/nginx-idle"
    mkdir -p "$nginx_dir"
    start_nginx "$nginx_dir" status 204 "$NOFILE"
    # nginx: the master and its workers, summed.
    pids=$(echo "$server_pid" $(pgrep -P "$server_pid") | tr ' ' ',')
    line=$(prlimit --nofile=$NOFILE:$NOFILE "$build/bench/idle_conns" $PORT "$count" 8 \
      "$pids" used "$ORIGIN" || true)
    echo "nginx $line hwm_all_kb=$(peak_rss "$server_pid")" >>"$idle"
    log "idle nginx $line"
    stop_server
  done
fi

# --- the table -------------------------------------------------------------------------------
field() { awk -v s="$1" -v v="$2" -v c="$3" '$1 == s && $2 == v { print $c }' "$results" | median; }

echo
echo "Load scenarios: medians of $ROUNDS rounds, ${DURATION}s each, wrk -t$WRK_THREADS (at most one"
echo "thread per connection); service, Node.js peer and nginx on $cores cores${CPUS:+ (CPUs $CPUS,}"
echo "${CPUS:+wrk on $others); }$(date -u '+%Y-%m-%d %H:%M UTC'). CPU us/req: the server's CPU time"
echo "(user + system) per request. x Node: the service's req/s against the Node.js peer's on the"
echo "same scenario and journal mode, in the same rounds. x db ceiling: for lists, the service's"
echo "CPU time per list against the ceiling's with the pool rule and lists back to back, and the"
echo "rate against the ceiling with a kept connection per thread; for create1, the latency against"
echo "an in-process write."
echo
echo "| scenario | journal | conns | server | req/s | p50 ms | p99 ms | peak RSS MiB | CPU us/req | x nginx | x Node | x db ceiling |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
# The ratio of rates $1 / $2, or "-".
rate_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", a / b; else print "-" }'; }
row() {
  local key=$1 server=$2 label=$3 journal=$4 conns=$5 ratio=$6 nratio=$7 cratio=$8
  local rps p50 p99 errors hwm mib cpu
  rps=$(field "$key" "$server" 4)
  p50=$(field "$key" "$server" 5)
  p99=$(field "$key" "$server" 6)
  errors=$(awk -v s="$key" -v v="$server" '$1 == s && $2 == v { e += $7 + $10 } END { print e + 0 }' "$results")
  hwm=$(field "$key" "$server" 8)
  cpu=$(field "$key" "$server" 9)
  mib=$(awk -v k="$hwm" 'BEGIN { printf "%.1f", k / 1024 }')
  [ "$errors" -gt 0 ] && rps="$rps (errors: $errors)"
  [ "$server" = nginx ] || [ "$cpu" = 0 ] && cpu="-"
  echo "| $label | $journal | $conns | $server | $rps | $p50 | $p99 | $mib | $cpu | $ratio | $nratio | $cratio |"
}
# The service's row of $1 (scenario@journal) and the Node.js peer's after it: their rates
# against nginx's ($6) and each other.
rows_of() {
  local key=$1 label=$2 journal=$3 conns=$4 cratio=$5 n_rps=${6:-0} s_rps o_rps
  s_rps=$(field "$key" service 4)
  o_rps=$(field "$key" node 4)
  row "$key" service "$label" "$journal" "$conns" "$(rate_ratio "$s_rps" "$n_rps")" \
    "$(rate_ratio "$s_rps" "$o_rps")" "$cratio"
  [ "$NODE" = 1 ] && row "$key" node "" "" "" "$(rate_ratio "$o_rps" "$n_rps")" "" ""
  return 0
}
for scenario in $SCENARIOS; do
  conns=$(scenario_conns "$scenario")
  if [ "$scenario" = mixed ]; then
    for journal in $JOURNALS; do
      rows_of "mixed-list@$journal" "mixed: lists" "$journal" 48 "-"
      rows_of "mixed-write@$journal" "mixed: writes" "$journal" 16 "-"
    done
    continue
  fi
  n_rps=$(field "$scenario" nginx 4)
  for journal in $JOURNALS; do
    key="$scenario@$journal"
    s_rps=$(field "$key" service 4)
    cratio="-"
    case $scenario in
      list100 | list10k)
        c_cpu=$(ceiling_value "$key" 2 0 cpu_us_per_list)
        c_rps=$(ceiling_value "$key" any 0 lists_per_s)
        s_cpu=$(field "$key" service 9)
        [ -n "$c_cpu" ] && cratio=$(awk -v a="$s_cpu" -v b="$c_cpu" -v r="$s_rps" -v k="$c_rps" \
          'BEGIN { printf "CPU %.2f (%.1f us); rate %.2f (%d/s)", a / b, b, (k > 0 ? r / k : 0), k }') ;;
      create1*)
        c=$(ceiling_write_us "$key")
        [ -n "$c" ] && cratio=$(awk -v a="$s_rps" -v b="$c" 'BEGIN { printf "latency %.2f (%d us in-process)", (1e6 / a) / b, b }') ;;
    esac
    rows_of "$key" "$scenario" "$journal" "$conns" "$cratio" "$n_rps"
    if [ -n "$BASELINE" ]; then
      b_rps=$(field "$key" baseline 4)
      row "$key" baseline "" "" "" "$(rate_ratio "$b_rps" "$n_rps")" \
        "$(rate_ratio "$b_rps" "$(field "$key" node 4)")" "-"
    fi
  done
  row "$scenario" nginx "" "" "" "" "" ""
done

if [ -n "$BASELINE" ]; then
  echo
  echo "The service against the baseline ($BASELINE), same turns: req/s and CPU us/req, service"
  echo "over baseline (medians)."
  echo
  echo "| scenario | req/s | CPU us/req |"
  echo "|---|---|---|"
  for scenario in $SCENARIOS; do
    [ "$scenario" = mixed ] && continue
    for journal in $JOURNALS; do
      key="$scenario@$journal"
      awk -v sr="$(field "$key" service 4)" -v br="$(field "$key" baseline 4)" \
        -v sc="$(field "$key" service 9)" -v bc="$(field "$key" baseline 9)" -v k="$key" \
        'BEGIN { printf "| %s | %.3f | %.3f |\n", k, (br > 0 ? sr / br : 0), (bc > 0 ? sc / bc : 0) }'
    done
  done
fi

if [ -s "$idle" ]; then
  echo
  echo "Idle kept-alive connections (8 source addresses; RSS growth per connection):"
  echo
  echo "| connections | server | first request | bytes/conn | VmRSS before -> after MiB | peak RSS MiB | failed/closed |"
  echo "|---|---|---|---|---|---|---|"
  awk '{
      for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
      per = f["bytes_per_conn"]
      printf "| %s | %s | %s | %s | %.1f -> %.1f | %.1f | %s/%s |\n", f["connections"], $1,
        (f["mode"] == "used" ? "one OPTIONS" : "none"), per, f["rss_before_kb"] / 1024,
        f["rss_after_kb"] / 1024, f["hwm_all_kb"] / 1024, f["failed"], f["closed_by_server"]
      delete f }' "$idle"
fi

if [ -s "$ceiling" ]; then
  echo
  echo "Database ceiling (SQLite C API alone, no HTTP):"
  echo
  sed 's/^/    /' "$ceiling"
fi

if [ "${MICRO:-1}" = 1 ]; then
  echo
  echo "Micro-benchmarks:"
  echo
  min_time=$([ "$QUICK" = 1 ] && echo 0.1 || echo 0.5)
  for m in micro_request_reader micro_json_writer micro_decode_json; do
    "$build/bench/$m" --benchmark_min_time="$min_time" 2>/dev/null |
      grep -E '^BM_' | sed 's/^/    /'
  done
fi
