#pragma once
// One descriptor held back for the moment the process has none left. Accepting then fails
// (EMFILE, ENFILE) and would leave new connections waiting unanswered in the listen queue until
// a descriptor comes free. With the reserve, the accept loop frees it, accepts one waiting
// connection on it, answers at once (the connection limit's 503), closes that connection and
// takes the reserve back: every connection gets an answer.
#include <string_view>

namespace quorvane::front {

class DescriptorReserve {
 public:
  DescriptorReserve() = default;
  ~DescriptorReserve();
  DescriptorReserve(const DescriptorReserve&) = delete;
  DescriptorReserve& operator=(const DescriptorReserve&) = delete;

  // Takes the reserve where it is not held (at start, or after another thread took the
  // descriptor it freed). False when no descriptor is free for it.
  bool take();
  bool held() const { return fd_ >= 0; }

  enum class Refusal {
    answered,      // a connection was accepted, answered and closed
    none_waiting,  // the listen queue was empty
    no_descriptor  // the reserve is not held, or another thread took the descriptor it freed
  };
  // Frees the reserve, accepts one connection waiting on `listener` (a non-blocking listening
  // socket) on it, writes `answer` without waiting, closes the connection and takes the reserve
  // back.
  Refusal refuseOne(int listener, std::string_view answer);

 private:
  int fd_ = -1;
};

}  // namespace quorvane::front
