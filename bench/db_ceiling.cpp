// The database ceiling: exactly the SQLite work of the service's requests, done in-process with
// SQLite's C API alone, no HTTP. What the service reaches is compared with what this reaches.
//
//   db_ceiling list  DB THREADS SECONDS [memstatus=on|off] [idle=N] [gap=US] [hold_mutex=1]
//                    [typed=1]
//     THREADS threads list the table over and over for SECONDS seconds. One list: take a
//     connection from a pool (opened with the service's flags and set-up pragmas when the pool
//     is empty), prepare "select * from info", step, read the texts of each row, finalize,
//     give the connection back, write {"data":[{sorted keys}],"stats":"OK"} into a buffer.
//     idle=N keeps at most N idle connections in the pool (default: no limit); with a small N
//     overlapping lists reopen connections, as a pool with a cap on idle connections does.
//     idle=2 is the store's pool rule (at most two idle connections, open ones not limited).
//     gap=US spins US microseconds between a thread's lists, as the HTTP work around a list
//     does in the service: lists then overlap less regularly, and more of them open a
//     connection under a cap on idle ones.
//     hold_mutex=1 holds the connection's own mutex (sqlite3_db_mutex) for the whole list:
//     every API call inside then re-enters a mutex its thread owns, instead of taking it anew.
//     typed=1 also asks each value's storage class (sqlite3_column_type), as a reader that
//     converts by storage class does.
//   db_ceiling write DB THREADS COUNT [memstatus=on|off] [hold=0|1] [nockpt=1] [shared=1]
//     THREADS threads do COUNT writes each. One write: open with the set-up pragmas, prepare
//     the insert, bind the texts, step, finalize, close. hold=1 keeps one more connection
//     open meanwhile (as an idle pooled connection would be): a write's close is then never
//     the last one, which in WAL mode checkpoints the log into the file and syncs it.
//     nockpt=1 sets SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE on every connection instead: the same
//     effect without a held connection.
//     shared=1 opens every connection of the writes (the held one too) in SQLite's shared-cache
//     mode, as the service's writes share the held connection's cache: a write's set-up then
//     finds the schema read already.
//
// memstatus=off calls sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) before the library starts
// (default: off, as the service does). Prints one line of key=value pairs; for lists also the
// process's CPU time per list (user + system, the gaps' spinning not counted), comparable with
// a server's CPU time per request.
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "store/statements.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int g_open_flags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI;
constexpr const char* kSetupPragmas[] = {
    "PRAGMA busy_timeout = 5000;",
    "PRAGMA locking_mode = NORMAL;",
    "PRAGMA synchronous = NORMAL;",
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "db_ceiling: %s\n", what.c_str());
  std::exit(1);
}

bool g_no_checkpoint_on_close = false;
bool g_hold_mutex = false;
bool g_typed = false;
long g_gap_us = 0;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Spins for `us` microseconds on this thread's own clock, so that the time can be told apart.
void spin(long us) {
  if (us <= 0) return;
  const auto until = Clock::now() + std::chrono::microseconds(us);
  while (Clock::now() < until) {
  }
}

sqlite3* openConnection(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, g_open_flags, nullptr) != SQLITE_OK) {
    die(std::string("open: ") + sqlite3_errmsg(db));
  }
  for (const char* pragma : kSetupPragmas) {
    if (sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
      die(std::string("pragma: ") + sqlite3_errmsg(db));
    }
  }
  if (g_no_checkpoint_on_close) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  return db;
}

// A pool guarded by one lock, keeping at most max_idle idle connections.
class Pool {
 public:
  Pool(std::string path, std::size_t max_idle) : path_(std::move(path)), max_idle_(max_idle) {}
  ~Pool() {
    for (sqlite3* db : idle_) sqlite3_close_v2(db);
  }
  sqlite3* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        sqlite3* db = idle_.back();
        idle_.pop_back();
        return db;
      }
    }
    opens_.fetch_add(1, std::memory_order_relaxed);
    return openConnection(path_);
  }
  void give(sqlite3* db) {
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < max_idle_) {
        idle_.push_back(db);
        return;
      }
    }
    sqlite3_close_v2(db);
  }
  long opens() const { return opens_.load(); }

 private:
  std::string path_;
  std::size_t max_idle_;
  std::mutex mutex_;
  std::vector<sqlite3*> idle_;
  std::atomic<long> opens_{0};
};

// Compact JSON string with the HTML-safe escapes the service writes (valid UTF-8 assumed).
void appendString(std::string& out, const unsigned char* text, int size) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const unsigned char* run = text;
  const unsigned char* end = text + size;
  for (const unsigned char* p = text; p < end; ++p) {
    const unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') continue;
    out.append(reinterpret_cast<const char*>(run), p - run);
    run = p + 1;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out.append(reinterpret_cast<const char*>(run), end - run);
  out += '"';
}

constexpr int kColumns = static_cast<int>(quorvane::store::kInfoFieldCount);

// Column index of each member, in ascending byte order of the JSON keys.
struct Member {
  std::string key;  // written as "key":
  int column;
};
const std::vector<Member> kRowMembers = [] {
  std::vector<Member> members;
  for (int i = 0; i < kColumns; ++i)
    members.push_back({std::string(quorvane::store::kInfoFields[i].name.key()), i});
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return a.key < b.key; });
  for (std::size_t i = 0; i < members.size(); ++i)
    members[i].key = (i == 0 ? "{\"" : ",\"") + members[i].key + "\":";
  return members;
}();

std::size_t listOnce(Pool& pool, std::string& out) {
  sqlite3* db = pool.take();
  sqlite3_mutex* mutex = g_hold_mutex ? sqlite3_db_mutex(db) : nullptr;
  if (mutex) sqlite3_mutex_enter(mutex);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "select * from info", -1, &stmt, nullptr) != SQLITE_OK) {
    die(std::string("prepare: ") + sqlite3_errmsg(db));
  }
  out.clear();
  out += "{\"data\":[";
  bool first = true;
  const unsigned char* texts[kColumns];
  int sizes[kColumns];
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    for (int i = 0; i < kColumns; ++i) {
      if (g_typed && sqlite3_column_type(stmt, i) == SQLITE_NULL) die("NULL value");
      texts[i] = sqlite3_column_text(stmt, i);
      sizes[i] = sqlite3_column_bytes(stmt, i);
    }
    if (!first) out += ',';
    first = false;
    for (const Member& m : kRowMembers) {
      out += m.key;
      appendString(out, texts[m.column], sizes[m.column]);
    }
    out += '}';
  }
  if (rc != SQLITE_DONE) die(std::string("step: ") + sqlite3_errmsg(db));
  sqlite3_finalize(stmt);
  if (mutex) sqlite3_mutex_leave(mutex);
  pool.give(db);
  out += "],\"stats\":\"OK\"}";
  return out.size();
}

void runList(const std::string& path, int threads, double seconds, std::size_t max_idle) {
  Pool pool(path, max_idle);
  std::string probe;
  const std::size_t body_size = listOnce(pool, probe);

  std::atomic<bool> stop{false};
  std::vector<long> counts(threads, 0);
  std::vector<double> spun(threads, 0);  // seconds of gaps, per thread
  std::vector<std::thread> workers;
  const long opens_before = pool.opens();
  const double cpu_before = cpuSeconds();
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::string out;
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        listOnce(pool, out);
        ++n;
        spin(g_gap_us);
      }
      counts[t] = n;
      spun[t] = n * g_gap_us / 1e6;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& w : workers) w.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu = cpuSeconds() - cpu_before;
  long total = 0;
  for (int t = 0; t < threads; ++t) {
    total += counts[t];
    cpu -= spun[t];
  }
  const long opens = pool.opens() - opens_before;
  std::printf(
      "mode=list hold_mutex=%d typed=%d idle=%s gap_us=%ld threads=%d lists=%ld seconds=%.2f "
      "lists_per_s=%.0f us_per_list_per_thread=%.1f cpu_us_per_list=%.1f body_bytes=%zu "
      "opens=%ld opens_per_list=%.4f\n",
      g_hold_mutex ? 1 : 0, g_typed ? 1 : 0,
      max_idle == static_cast<std::size_t>(-1) ? "any" : std::to_string(max_idle).c_str(), g_gap_us,
      threads, total, elapsed, total / elapsed, elapsed * 1e6 * threads / std::max(total, 1L),
      cpu * 1e6 / std::max(total, 1L), body_size, opens,
      static_cast<double>(opens) / std::max(total, 1L));
}

void writeOnce(const std::string& path, int n) {
  sqlite3* db = openConnection(path);
  sqlite3_stmt* stmt = nullptr;
  const std::string_view insert = quorvane::store::kInsertStatement;
  if (sqlite3_prepare_v2(db, insert.data(), static_cast<int>(insert.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    die(std::string("prepare: ") + sqlite3_errmsg(db));
  }
  const std::string id = "bench-" + std::to_string(n);
  const char* values[kColumns] = {"laptop",   id.c_str(), "mail.example.org",      "low",
                                  "operator", "s3cret!",  "written by the ceiling"};
  for (int i = 0; i < kColumns; ++i) sqlite3_bind_text(stmt, i + 1, values[i], -1, SQLITE_STATIC);
  if (sqlite3_step(stmt) != SQLITE_DONE) die(std::string("insert: ") + sqlite3_errmsg(db));
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()));
  std::nth_element(v.begin(), v.begin() + k, v.end());
  return v[k];
}

void runWrite(const std::string& path, int threads, int count, bool hold) {
  sqlite3* held = hold ? openConnection(path) : nullptr;
  if (held) sqlite3_exec(held, "select count(*) from info", nullptr, nullptr, nullptr);
  std::vector<std::vector<double>> latencies(threads);
  std::vector<std::thread> workers;
  std::atomic<int> next{0};
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        writeOnce(path, next++);
        latencies[t].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& w : workers) w.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  double sum = 0;
  for (double x : all) sum += x;
  const double mean = sum / all.size();
  const double p50 = percentile(all, 0.50);
  const double p99 = percentile(all, 0.99);
  if (held) sqlite3_close_v2(held);
  std::printf(
      "mode=write hold=%d nockpt=%d shared=%d threads=%d writes=%zu seconds=%.2f writes_per_s=%.0f "
      "us_mean=%.0f "
      "us_p50=%.0f "
      "us_p99=%.0f\n",
      hold ? 1 : 0, g_no_checkpoint_on_close ? 1 : 0,
      (g_open_flags & SQLITE_OPEN_SHAREDCACHE) != 0 ? 1 : 0, threads, all.size(), elapsed,
      all.size() / elapsed, mean, p50, p99);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(
        stderr,
        "usage: db_ceiling list DB THREADS SECONDS [memstatus=on|off] [idle=N] [gap=US] "
        "[hold_mutex=1] [typed=1]\n"
        "       db_ceiling write DB THREADS COUNT [memstatus=on|off] [hold=0|1] [nockpt=1]\n"
        "         [shared=1]\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  const std::string path = argv[2];
  const int threads = std::atoi(argv[3]);
  bool memstatus = false;
  std::size_t max_idle = static_cast<std::size_t>(-1);
  bool hold = false;
  for (int i = 5; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "memstatus=on") {
      memstatus = true;
    } else if (arg == "memstatus=off") {
      memstatus = false;
    } else if (arg == "hold_mutex=1") {
      g_hold_mutex = true;
    } else if (arg == "typed=1") {
      g_typed = true;
    } else if (arg == "shared=1") {
      g_open_flags |= SQLITE_OPEN_SHAREDCACHE;
    } else if (arg == "nockpt=1") {
      g_no_checkpoint_on_close = true;
    } else if (arg == "hold=0" || arg == "hold=1") {
      hold = arg == "hold=1";
    } else if (arg.starts_with("gap=")) {
      g_gap_us = std::strtol(argv[i] + 4, nullptr, 10);
    } else if (arg.starts_with("idle=")) {
      max_idle = std::strtoul(argv[i] + 5, nullptr, 10);
    } else {
      die("unknown option " + std::string(arg));
    }
  }
  if (!memstatus) sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  sqlite3_initialize();
  if (!sqlite3_threadsafe()) die("SQLite is not thread-safe");
  std::printf("memstatus=%s ", memstatus ? "on" : "off");
  if (mode == "list") {
    runList(path, threads, std::atof(argv[4]), max_idle);
  } else if (mode == "write") {
    runWrite(path, threads, std::atoi(argv[4]), hold);
  } else {
    die("unknown mode " + std::string(mode));
  }
  return 0;
}
