#pragma once
// Whether an operation may wait (for a lock, or for a connection's set-up) or must give up at
// once where it would: an event loop's own thread, which other connections share, must not wait.
namespace quorvane {

enum class WaitMode : unsigned char { may_wait, no_wait };

}  // namespace quorvane
