#include "front/work_policy.hpp"

#include <cstddef>
#include <string>

#include "common/free_memory.hpp"
#include "front/exchange_pool.hpp"

namespace quorvane::front {
namespace {

// Bodies from this size on are large: after their request, free memory goes back to the system.
constexpr std::size_t kLargeBody = 256 * 1024;

// A reading answer at least this long (about a thousand rows of a list, a millisecond of work)
// sends the loop's next reading request straight to the reading runners.
constexpr std::size_t kLongAnswerBytes = 128 * 1024;

// The largest body of a write tried on the loop: a few records' worth, decoded in microseconds.
constexpr std::size_t kLoopWriteBody = 16 * 1024;

// A body whose decoding may take megabytes: a large one, or one whose content codings may make
// it large.
bool decodesLarge(const http::Request& request) {
  return request.body.size() >= kLargeBody ||
         (!request.body.empty() && request.head.hasField("Content-Encoding"));
}

}  // namespace

ReadingPlacement placeReading(const ReadingLane& lane) {
  const bool long_answer =
      lane.last_answer_bytes.load(std::memory_order_relaxed) >= kLongAnswerBytes;
  return {.whole_on_runners = long_answer,
          .wake = long_answer ? Runners::Wake::at_once : Runners::Wake::when_behind};
}

bool triesWriteOnLoop(const http::Request& request) {
  return request.body.size() <= kLoopWriteBody &&
         (request.body.empty() || !request.head.hasField("Content-Encoding"));
}

void noteReadingAnswer(ReadingLane& lane, const Answer& answer) {
  lane.last_answer_bytes.store(answer.body.size(), std::memory_order_relaxed);
  if (answer.body.capacity() > kKeptTextCapacity)
    lane.large_answers.fetch_add(1, std::memory_order_relaxed);
}

void releaseAfterHandler(http::Request& request) {
  if (!decodesLarge(request)) return;
  std::string().swap(request.body);
  request.early_form.reset();
  releaseFreeMemory();
}

}  // namespace quorvane::front
