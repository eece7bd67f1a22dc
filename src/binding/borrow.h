// Per-object borrow flags.
//
// Every object of the module's classes carries a `BorrowFlag` after its
// payload: 0 free, n > 0 shared borrows held, -1 one exclusive borrow held.
// Borrows never wait: a conflicting borrow fails at once with RuntimeError
// "Already borrowed" (exclusive wanted) or "Already mutably borrowed"
// (shared wanted). Conflicts can only come from Python code that a call
// runs re-entering the module with the same object.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "binding/error.h"

namespace tesvaro::binding {

class BorrowFlag {
 public:
  BorrowFlag() noexcept = default;
  BorrowFlag(const BorrowFlag&) = delete;
  BorrowFlag& operator=(const BorrowFlag&) = delete;

  // Compare-and-swap loop from v to v + 1 while v is not -1.
  bool try_shared() noexcept {
    std::int64_t current = value_.load(std::memory_order_seq_cst);
    while (current != -1) {
      if (value_.compare_exchange_weak(current, current + 1, std::memory_order_seq_cst)) {
        return true;
      }
    }
    return false;
  }
  void release_shared() noexcept { value_.fetch_sub(1, std::memory_order_seq_cst); }
  // One compare-and-swap from 0 to -1.
  bool try_exclusive() noexcept {
    std::int64_t expected = 0;
    return value_.compare_exchange_strong(expected, -1, std::memory_order_seq_cst);
  }
  void release_exclusive() noexcept { value_.store(0, std::memory_order_seq_cst); }
  std::int64_t load() const noexcept { return value_.load(std::memory_order_seq_cst); }

 private:
  std::atomic<std::int64_t> value_{0};
};

// RuntimeError "Already mutably borrowed" / "Already borrowed".
inline Error shared_borrow_conflict() {
  return runtime_error_from_message("Already mutably borrowed");
}
inline Error exclusive_borrow_conflict() { return runtime_error_from_message("Already borrowed"); }

// A held shared borrow, released when destroyed. Move-only.
class SharedBorrow {
 public:
  SharedBorrow() noexcept = default;
  SharedBorrow(SharedBorrow&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  SharedBorrow& operator=(SharedBorrow&& other) noexcept {
    if (this != &other) {
      release();
      flag_ = std::exchange(other.flag_, nullptr);
    }
    return *this;
  }
  ~SharedBorrow() { release(); }

  static Result<SharedBorrow> take(BorrowFlag& flag) {
    if (!flag.try_shared()) return shared_borrow_conflict();
    return SharedBorrow(&flag);
  }
  void release() noexcept {
    if (BorrowFlag* flag = std::exchange(flag_, nullptr)) flag->release_shared();
  }

 private:
  explicit SharedBorrow(BorrowFlag* flag) noexcept : flag_(flag) {}
  BorrowFlag* flag_ = nullptr;
};

// A held exclusive borrow, released when destroyed. Move-only.
class ExclusiveBorrow {
 public:
  ExclusiveBorrow() noexcept = default;
  ExclusiveBorrow(ExclusiveBorrow&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  ExclusiveBorrow& operator=(ExclusiveBorrow&& other) noexcept {
    if (this != &other) {
      release();
      flag_ = std::exchange(other.flag_, nullptr);
    }
    return *this;
  }
  ~ExclusiveBorrow() { release(); }

  static Result<ExclusiveBorrow> take(BorrowFlag& flag) {
    if (!flag.try_exclusive()) return exclusive_borrow_conflict();
    return ExclusiveBorrow(&flag);
  }
  void release() noexcept {
    if (BorrowFlag* flag = std::exchange(flag_, nullptr)) flag->release_exclusive();
  }

 private:
  explicit ExclusiveBorrow(BorrowFlag* flag) noexcept : flag_(flag) {}
  BorrowFlag* flag_ = nullptr;
};

}  // namespace tesvaro::binding
