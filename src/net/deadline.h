// The point in time by which a wait, or a whole exchange of several waits, must be over. Every
// wait inside an exchange takes the smaller of its own limit and the time the exchange has left,
// so a peer that sends a byte now and then cannot stretch the exchange beyond its deadline.
#pragma once

#include <algorithm>
#include <chrono>

namespace bsync {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // No deadline: every wait keeps its own limit.
  static Deadline Never() { return Deadline(Clock::time_point::max()); }
  // timeoutMs from now (a negative value counts as 0).
  static Deadline In(int timeoutMs) {
    return Deadline(Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0)));
  }

  Clock::time_point At() const { return at_; }
  bool IsNever() const { return at_ == Clock::time_point::max(); }
  bool Passed() const { return !IsNever() && Clock::now() >= at_; }
  // Milliseconds left, rounded up, so that a wait of that long ends at or after the deadline;
  // 0 once it has passed, and for Never the largest int.
  int LeftMs() const {
    if (IsNever()) return kForever;
    const auto left = at_ - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, kForever));
  }
  // How long a wait with its own limit waitMs may take within this deadline.
  int Wait(int waitMs) const { return std::min(waitMs, LeftMs()); }
  // The earlier of the two.
  Deadline Earlier(const Deadline& other) const { return at_ <= other.at_ ? *this : other; }

 private:
  static constexpr int kForever = 0x7fffffff;
  explicit Deadline(Clock::time_point at) : at_(at) {}
  Clock::time_point at_;
};

}  // namespace bsync
