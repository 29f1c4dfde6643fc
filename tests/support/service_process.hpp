#pragma once
// The real binary, started in a directory of its own with its standard output captured, and
// killed by pid when the object goes.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <sqlite3.h>

namespace quorvane::testing {

// A temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/quorvane-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs SQL on a database file; returns the first column of the first row, if any.
inline std::string sql(const std::string& database, const std::string& statement) {
  sqlite3* db = nullptr;
  std::string first;
  if (sqlite3_open(database.c_str(), &db) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(
        db, statement.c_str(),
        [](void* out, int, char** values, char**) {
          auto& s = *static_cast<std::string*>(out);
          if (s.empty() && values[0] != nullptr) s = values[0];
          return 0;
        },
        &first, nullptr);
  }
  sqlite3_close(db);
  return first;
}

// A user and group for the service to run as, instead of the test's own.
struct RunAs {
  uid_t uid;
  gid_t gid;
};

// How the service is started, where it differs from the test's own process.
struct Launch {
  std::optional<RunAs> user;  // changing user needs the privilege to
  rlim_t descriptors = 0;     // a lower limit of open files (soft and hard); 0: the test's own
};

class ServiceProcess {
 public:
  // Starts `binary` with `directory` as its working directory.
  ServiceProcess(const std::string& binary, const std::filesystem::path& directory,
                 const Launch& launch = {}) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      // Nothing of the test's own (sockets, pipes) goes with it: it counts its descriptors.
      ::close_range(3, ~0u, 0);
      if (launch.descriptors != 0) {
        const rlimit files{launch.descriptors, launch.descriptors};
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(126);
      }
      if (const auto& user = launch.user;
          user &&
          (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0)) {
        ::_exit(126);
      }
      if (::chdir(directory.c_str()) != 0) ::_exit(127);
      ::unsetenv("NO_COLOR");
      ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~ServiceProcess() {
    kill(SIGKILL);
    if (out_ >= 0) ::close(out_);
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Reads standard output until it holds `text` (true) or `limit` passes or it ends (false).
  bool waitForOutput(std::string_view text,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      if (!readMore(until)) return false;
    }
    return true;
  }
  // All standard output so far (what has arrived within `settle`).
  const std::string& output(std::chrono::milliseconds settle = std::chrono::milliseconds(100)) {
    const auto until = std::chrono::steady_clock::now() + settle;
    while (readMore(until)) {
    }
    return output_;
  }
  // Waits for the process to end by itself; its exit status (128 + the signal for a process
  // ended by one), or -1 when it did not end. A limit of 0 looks once, without waiting.
  int waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return -1;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(20), until - now));
    }
  }
  void kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  bool readMore(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    output_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

}  // namespace quorvane::testing
