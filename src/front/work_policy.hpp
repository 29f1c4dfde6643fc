#pragma once
// The decisions a connection's worker follows around its handlers: where a reading handler runs
// (scheduling), and what memory goes back after a request (memory). The worker
// (front/connection.cpp) carries them out. Internal to the server.
#include "front/answer.hpp"
#include "front/connection.hpp"
#include "front/runners.hpp"
#include "http/request.hpp"

namespace quorvane::front {

// Where a loop's next reading request runs: tried on the loop's thread first, or, after a long
// reading answer on this loop, whole on the reading runners (on the loop's thread it would hold
// up the loop's other connections), for which a sleeping runner then wakes at once.
struct ReadingPlacement {
  bool whole_on_runners;
  Runners::Wake wake;
};
ReadingPlacement placeReading(const ReadingLane& lane);

// Whether a writing request that no other write waits for or runs beside is tried on the loop's
// thread first, without waiting: a hand-over to a runner and back costs more than the write
// itself on a WAL file, and the loop's other connections wait meanwhile only for its statement.
// Not for a body whose decoding may take long (a large one, or one in a content coding).
bool triesWriteOnLoop(const http::Request& request);

// Notes the reading answer just made on `lane`, for placeReading() and the housekeeping.
void noteReadingAnswer(ReadingLane& lane, const Answer& answer);

// After its handler: the body of a request whose decoding may have taken megabytes goes, and the
// allocator gives back what is free now (nothing reads the body after its handler).
void releaseAfterHandler(http::Request& request);

}  // namespace quorvane::front
