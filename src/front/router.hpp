#pragma once
// The route table and the dispatch of one request.
//
//   Router router;
//   router.use(corsMiddleware);                       // prefix entry of every method
//   router.add("GET", "/api/user", list, Runs::reading);
//   router.prepare();                                 // once, before serving
//   router.dispatch(request, answer);                 // fills the answer, never fails
//
// Dispatch: a method that is not one of the nine recognised ones gets 400 "Invalid http method"
// and nothing runs. Otherwise the entries of the method's list run in order (a handler continues
// with Context::next()); the route path is the raw path lower-cased (ASCII) with its trailing
// slashes removed. When no entry is left: 405 "Method Not Allowed" with Allow when no exact entry
// matched but other methods have one for the path, else 404 "Cannot <method> <path>" (path
// HTML-escaped). A handler's error becomes the error answer (its status or 500, its text).
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "front/answer.hpp"
#include "front/context.hpp"
#include "front/settings.hpp"
#include "http/request.hpp"

namespace quorvane::front {

using Handler = std::function<Result<>(Context&)>;

// Where a handler runs. `reading` ones mostly compute: they are tried on the event loop's own
// thread first, where they must not wait (Context::mayWait), and the ones that would run again
// on a thread of that loop's own. `writing` ones mostly wait (for their turn, for a lock), on a
// larger pool of their own, so that they never hold up reads.
enum class Runs { inline_, reading, writing };

// The route path of a raw path.
std::string routePath(std::string_view raw_path);

class Router {
 public:
  // A prefix entry matching every path, for every recognised method.
  void use(Handler handler);
  // An exact-path entry; `path` is stored as its route path.
  void add(std::string_view method, std::string_view path, Handler handler,
           Runs runs = Runs::inline_);
  // Makes the table ready for searching. No entries may be added afterwards.
  void prepare();

  // Where a request goes: its method's list and its route path, worked out once per request.
  struct Target {
    std::size_t method;  // index into kMethods; kMethods.size() when not recognised
    std::string route_path;
    Runs runs;             // where its handler runs
    bool may_wait = true;  // false for a `reading` handler's try on an event loop's thread
  };
  Target target(const http::RequestHead& head) const;

  // Runs the dispatch of the request and leaves its answer in `answer`.
  void dispatch(const http::Request& request, Target target, Answer& answer) const;
  void dispatch(const http::Request& request, Answer& answer) const {
    dispatch(request, target(request.head), answer);
  }

  std::size_t handlerCount() const { return handlers_; }

 private:
  friend class Dispatch;
  struct Entry {
    bool prefix;
    std::string path;
    Handler handler;
    Runs runs;
  };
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
  Dispatch(const Router& router, std::size_t method, std::string route_path)
      : router_(router), method_(method), route_path_(std::move(route_path)) {}
  Result<> next(Context& ctx);

 private:
  Result<> noEntryLeft(Context& ctx) const;

  const Router& router_;
  std::size_t method_;
  std::string route_path_;
  std::size_t position_ = 0;
  bool exact_matched_ = false;
};

// Index of a recognised method (compared byte for byte), or kMethods.size().
std::size_t methodIndex(std::string_view method);

}  // namespace quorvane::front
