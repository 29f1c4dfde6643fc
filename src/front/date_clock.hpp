#pragma once
// The text of the Date answer field, refreshed once a second by the server and read without a
// lock by every answer.
#include <cstdint>
#include <string_view>

namespace quorvane::front {

// Sets the clock to `unix_seconds` (the server's refresh task calls this once a second).
void setDateClock(std::int64_t unix_seconds);
// Sets the clock to the current time.
void refreshDateClock();
// The IMF-fixdate text of the clock, e.g. "Sun, 06 Nov 1994 08:49:37 GMT". Valid on the
// calling thread until its next call.
std::string_view httpDate();
// The IMF-fixdate text of a time (29 bytes written to `out`).
void formatHttpDate(std::int64_t unix_seconds, char out[29]);

}  // namespace quorvane::front
