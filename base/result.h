// The outcome of work that can fail. A Status is ok, or a failure that says
// why in words a user can read (naming the file and the fault), with an
// optional number for the places that show one, such as the code in the
// Save box. Result<T> holds a value, or the failed Status saying why there
// is none. A library's own error text (libzip, the C library) goes into the
// cause as it is, not replaced by a code.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vr {

class Status {
 public:
  Status() = default;  // ok

  static Status failure(std::string cause, std::optional<std::int64_t> code = std::nullopt) {
    Status s;
    s.failed_ = true;
    s.cause_ = std::move(cause);
    s.code_ = code;
    return s;
  }

  bool ok() const { return !failed_; }
  // Empty when ok.
  const std::string& cause() const { return cause_; }
  // Only where the failure has a number to show.
  std::optional<std::int64_t> code() const { return code_; }

 private:
  bool failed_ = false;
  std::string cause_;
  std::optional<std::int64_t> code_;
};

inline Status failure(std::string cause, std::optional<std::int64_t> code = std::nullopt) {
  return Status::failure(std::move(cause), code);
}

template <typename T>
class Result {
 public:
  Result(T value) : held_(std::move(value)) {}
  // `failed` must not be ok: a Result without a value says why.
  Result(Status failed) : held_(std::move(failed)) { assert(!std::get<Status>(held_).ok()); }

  bool ok() const { return std::holds_alternative<T>(held_); }
  explicit operator bool() const { return ok(); }

  T& operator*() { return std::get<T>(held_); }
  const T& operator*() const { return std::get<T>(held_); }
  T* operator->() { return &std::get<T>(held_); }
  const T* operator->() const { return &std::get<T>(held_); }

  // Ok when there is a value.
  Status status() const { return ok() ? Status{} : std::get<Status>(held_); }
  // Empty when there is a value.
  std::string cause() const { return ok() ? std::string() : std::get<Status>(held_).cause(); }

 private:
  std::variant<T, Status> held_;
};

}  // namespace vr
