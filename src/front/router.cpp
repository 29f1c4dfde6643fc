/*
 * Routes a request through ordered lists of entries, one list per recognised method. Registration
 * fills the lists, and prepare() then derives from them the table that noEntryLeft() uses for the
 * Allow header. A request is first resolved by target(), then walked by a Dispatch, a cursor over
 * one list that runs matching entries and remembers where it stopped. A walk that may not wait can
 * end early and be taken up again by resume() at the same entry. Failures travel back as results
 * and become answers only at the outermost call.
 */
#include "front/router.hpp"

#include <algorithm>

#include "common/ascii.hpp"

namespace quorvane::front {
namespace {

void appendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

// The comparison is case-sensitive. kMethods.size() stands for an unrecognised method, so callers
// must test for it before indexing entries_.
std::size_t methodIndex(std::string_view method) {
  for (std::size_t i = 0; i < kMethods.size(); ++i) {
    if (kMethods[i] == method) return i;
  }
  return kMethods.size();
}

// Applied to registered and requested paths alike, so that matching is plain equality: "/Users//"
// becomes "/users", while "/" keeps its only slash.
std::string routePath(std::string_view raw_path) {
  std::string path(raw_path);
  lowerAsciiInPlace(path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Position in the list is the running order: this handler comes before entries added later and
// after those added earlier, for every method.
void Router::use(const Handler& handler) {
  for (auto& list : entries_) list.push_back({true, "", handler, {}, Runs::inline_});
  ++handlers_;
}

void Router::add(std::string_view method, std::string_view path, Handler handler, Runs runs) {
  const std::size_t m = methodIndex(method);
  if (m == kMethods.size()) return;
  entries_[m].push_back({false, routePath(path), std::move(handler), {}, runs});
  ++handlers_;
}

// The plain handler stays empty here; run() tells the two kinds of entry apart by whether
// `reading` is set.
void Router::addReading(std::string_view method, std::string_view path, ReadingHandler handler) {
  const std::size_t m = methodIndex(method);
  if (m == kMethods.size()) return;
  entries_[m].push_back({false, routePath(path), {}, std::move(handler), Runs::reading});
  ++handlers_;
}

void Router::addWriting(std::string_view method, std::string_view path, WaitingHandler handler) {
  const std::size_t m = methodIndex(method);
  if (m == kMethods.size()) return;
  entries_[m].push_back({false, routePath(path), {}, std::move(handler), Runs::writing});
  ++handlers_;
}

// Must run after the last registration, as later entries would be absent from the Allow values.
void Router::prepare() {
  // For each exact path, the methods routed on it, in the order of the recognised methods.
  allowed_.clear();
  for (std::size_t m = 0; m < kMethods.size(); ++m) {
    for (const Entry& e : entries_[m]) {
      if (e.prefix) continue;
      auto it = std::find_if(allowed_.begin(), allowed_.end(),
                             [&](const AllowedMethods& a) { return a.path == e.path; });
      if (it == allowed_.end()) it = allowed_.insert(allowed_.end(), {e.path, "", 0});
      // last_method holds m + 1, so 0 means no method yet. Methods are visited one after another,
      // so comparing with the latest is enough to avoid duplicates.
      if (it->last_method == m + 1) continue;  // a second entry of the same method
      if (!it->allow.empty()) it->allow += ", ";
      it->allow += kMethods[m];
      it->last_method = m + 1;
    }
  }
}

// The scan doesn't stop at a match: among several non-inline entries for the path, the last
// decides `runs` and `waiting`.
Router::Target Router::target(const http::RequestHead& head) const {
  Target t{methodIndex(head.method), routePath(head.raw_path), Runs::inline_};
  if (t.method == kMethods.size()) return t;
  for (const Entry& e : entries_[t.method]) {
    if (!e.prefix && e.runs != Runs::inline_ && e.path == t.route_path) {
      t.runs = e.runs;
      t.waiting = static_cast<bool>(e.reading);
    }
  }
  return t;
}

void Router::answerFailure(const Result<>& result, Answer& answer) {
  if (result) return;
  answer.setContentType(kDefaultContentType);
  answer.status = statusOf(result.error().code);
  answer.body = result.error().text;
}

void Router::dispatch(const http::Request& request, Target target, Answer& answer,
                      ThreadKeep* keep) const {
  if (target.method == kMethods.size()) {
    answer.status = 400;
    answer.setContentType(kDefaultContentType);
    answer.body.assign("Invalid http method");
    return;
  }
  Dispatch dispatch(*this, target.method, std::move(target.route_path), WaitMode::may_wait, keep);
  Context ctx(request, answer, &dispatch);
  answerFailure(dispatch.next(ctx), answer);
}

std::optional<Router::Resume> Router::dispatchWithoutWaiting(const http::Request& request,
                                                             Target target, Answer& answer,
                                                             ThreadKeep* keep) const {
  if (target.method == kMethods.size()) {
    dispatch(request, std::move(target), answer, keep);
    return std::nullopt;
  }
  Dispatch dispatch(*this, target.method, std::move(target.route_path), WaitMode::no_wait, keep);
  Context ctx(request, answer, &dispatch);
  const Result<> result = dispatch.next(ctx);
  // Looked at before the result, so the walk counts as suspended whatever the handlers further out
  // returned. No failure is written to the answer then.
  if (const auto at = dispatch.wouldWaitAt()) {
    return Resume{target.method, dispatch.takeRoutePath(), *at};
  }
  answerFailure(result, answer);
  return std::nullopt;
}

// Entries before rest.position are not run again; the entry that would have waited is called
// afresh, now allowed to wait.
void Router::resume(const http::Request& request, Resume rest, Answer& answer,
                    ThreadKeep* keep) const {
  Dispatch dispatch(*this, rest.method, std::move(rest.route_path), WaitMode::may_wait, keep);
  Context ctx(request, answer, &dispatch);
  answerFailure(dispatch.resumeAt(rest.position, ctx), answer);
}

Result<> Dispatch::next(Context& ctx) {
  const auto& list = router_.entries_[method_];
  while (position_ < list.size()) {
    // Advanced before the handler runs, so a nested next() goes on with the following entry
    // instead of repeating this one.
    const std::size_t at = position_++;
    const Router::Entry& e = list[at];
    if (e.prefix) return run(at, ctx);
    if (e.path == route_path_) {
      exact_matched_ = true;
      return run(at, ctx);
    }
  }
  return noEntryLeft(ctx);
}

Result<> Dispatch::resumeAt(std::size_t position, Context& ctx) {
  // A fresh Dispatch has neither position nor match: both are restored here. Only exact entries
  // have a `reading` handler, hence the match is certain.
  position_ = position + 1;
  exact_matched_ = true;
  return run(position, ctx);
}

Result<> Dispatch::run(std::size_t position, Context& ctx) {
  const Router::Entry& e = router_.entries_[method_][position];
  if (!e.reading) return e.handler(ctx);
  Result<> result = e.reading(ctx, mode_, keep_);
  if (!result && result.error().code == ErrorCode::would_wait && mode_ == WaitMode::no_wait) {
    would_wait_at_ = position;
  }
  return result;
}

Result<> Dispatch::noEntryLeft(Context& ctx) const {
  // If an exact entry already ran and passed on, the method is evidently allowed, and the outcome
  // is not_found.
  if (!exact_matched_) {
    for (const auto& a : router_.allowed_) {
      if (a.path == route_path_) {
        ctx.setHeader("Allow", a.allow);
        return fail("Method Not Allowed", ErrorCode::not_allowed);
      }
    }
  }
  std::string text = "Cannot ";
  text += ctx.method();
  text += ' ';
  appendHtmlEscaped(text, ctx.request().head.raw_path);
  return fail(std::move(text), ErrorCode::not_found);
}

}  // namespace quorvane::front
