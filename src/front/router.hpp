#pragma once
// The route table and the dispatch of one request.
//
//   Router router;
//   router.use(corsMiddleware);                       // prefix entry of every method
//   router.addReading("GET", "/api/user", list);      // list(ctx, WaitMode, ThreadKeep*)
//   router.addWriting("POST", "/api/user", create);   // create(ctx, WaitMode, ThreadKeep*)
//   router.prepare();                                 // once, before serving
//   router.dispatch(request, answer);                 // fills the answer, never fails
//
// Dispatch: a method that is not one of the nine recognised ones gets 400 "Invalid http method"
// and nothing runs. Otherwise the entries of the method's list run in order (a handler continues
// with Context::next()); the route path is the raw path lower-cased (ASCII) with its trailing
// slashes removed. When no entry is left: 405 "Method Not Allowed" with Allow when no exact entry
// matched but other methods have one for the path, else 404 "Cannot <method> <path>" (path
// HTML-escaped). A handler's error becomes the error answer (the status of its code, statusOf;
// 500 for a failure of the service; its text).
//
// A waiting handler (a reading one, or a writing one added with addWriting) is told whether it
// may wait. Tried with WaitMode::no_wait, it fails with ErrorCode::would_wait where it would have
// to, having changed nothing; the entries before it pass that failure on unchanged, and resume()
// later runs that handler alone, where it may wait, on the same answer: what the entries before
// it set (the cross-origin fields, say) is kept, and they run only once. A waiting handler is
// also handed the keep of the thread it runs on (null where the thread keeps nothing between
// handlers): what a reading one leaves there serves the next reading handler on the thread.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/thread_keep.hpp"
#include "common/wait_mode.hpp"
#include "front/answer.hpp"
#include "front/context.hpp"
#include "front/settings.hpp"
#include "http/request.hpp"

namespace quorvane::front {

using Handler = std::function<Result<>(Context&)>;
// A handler told whether it may wait and handed its thread's keep (see above).
using WaitingHandler = std::function<Result<>(Context&, WaitMode, ThreadKeep*)>;
using ReadingHandler = WaitingHandler;

// Where a handler runs. `inline_` ones on the event loop's thread. `reading` ones mostly
// compute, and the connection decides where they run (on the loop's thread without waiting, or
// on a thread where they may wait). `writing` ones mostly wait (for their turn, for a lock), on
// a pool of their own, so that they never hold up reads.
enum class Runs { inline_, reading, writing };

// The route path of a raw path.
std::string routePath(std::string_view raw_path);

class Router {
 public:
  // A prefix entry matching every path, for every recognised method.
  void use(const Handler& handler);
  // An exact-path entry; `path` is stored as its route path.
  void add(std::string_view method, std::string_view path, Handler handler,
           Runs runs = Runs::inline_);
  // An exact-path entry of a reading handler (Runs::reading).
  void addReading(std::string_view method, std::string_view path, ReadingHandler handler);
  // An exact-path entry of a writing handler that is told whether it may wait (Runs::writing).
  void addWriting(std::string_view method, std::string_view path, WaitingHandler handler);
  // Makes the table ready for searching. No entries may be added afterwards.
  void prepare();

  // Where a request goes: its method's list and its route path, worked out once per request.
  struct Target {
    std::size_t method;  // index into kMethods; kMethods.size() when not recognised
    std::string route_path;
    Runs runs;  // where its handler runs
    // Whether that handler is a waiting one, which may be tried without waiting first.
    bool waiting = false;
  };
  Target target(const http::RequestHead& head) const;

  // Runs the dispatch of the request and leaves its answer in `answer`; reading handlers may
  // wait, and get `keep`.
  void dispatch(const http::Request& request, Target target, Answer& answer,
                ThreadKeep* keep = nullptr) const;
  void dispatch(const http::Request& request, Answer& answer) const {
    dispatch(request, target(request.head), answer);
  }

  // The rest of a dispatch whose reading handler would have waited.
  struct Resume {
    std::size_t method;
    std::string route_path;
    std::size_t position;  // of the reading handler's entry
  };
  // Runs the dispatch with waiting handlers told not to wait. Empty when the answer is done;
  // else resume() finishes it.
  std::optional<Resume> dispatchWithoutWaiting(const http::Request& request, Target target,
                                               Answer& answer, ThreadKeep* keep) const;
  void resume(const http::Request& request, Resume rest, Answer& answer, ThreadKeep* keep) const;

  std::size_t handlerCount() const { return handlers_; }

 private:
  friend class Dispatch;
  struct Entry {
    bool prefix;
    std::string path;
    Handler handler;         // empty for a waiting handler
    WaitingHandler reading;  // empty for any other
    Runs runs;
  };
  // Turns a failed result into the error answer.
  static void answerFailure(const Result<>& result, Answer& answer);
  struct AllowedMethods {
    std::string path;
    std::string allow;            // "GET, HEAD, ..."
    std::size_t last_method = 0;  // while preparing: index + 1 of the last method added
  };

  std::array<std::vector<Entry>, kMethods.size()> entries_;
  std::vector<AllowedMethods> allowed_;  // exact paths and the methods routed on them
  std::size_t handlers_ = 0;
};

// The state of one request's dispatch: where in the table it stands.
class Dispatch {
 public:
  Dispatch(const Router& router, std::size_t method, std::string route_path, WaitMode mode,
           ThreadKeep* keep)
      : router_(router),
        method_(method),
        route_path_(std::move(route_path)),
        mode_(mode),
        keep_(keep) {}
  Result<> next(Context& ctx);
  // Runs the reading handler at `position` alone, where it may wait, then goes on as next().
  Result<> resumeAt(std::size_t position, Context& ctx);

  // The position of the reading handler that would have waited, if one did.
  std::optional<std::size_t> wouldWaitAt() const { return would_wait_at_; }
  std::string takeRoutePath() { return std::move(route_path_); }

 private:
  Result<> run(std::size_t position, Context& ctx);
  Result<> noEntryLeft(Context& ctx) const;

  const Router& router_;
  std::size_t method_;
  std::string route_path_;
  WaitMode mode_;
  ThreadKeep* keep_;
  std::size_t position_ = 0;
  bool exact_matched_ = false;
  std::optional<std::size_t> would_wait_at_;
};

// Index of a recognised method (compared byte for byte), or kMethods.size().
std::size_t methodIndex(std::string_view method);

}  // namespace quorvane::front
