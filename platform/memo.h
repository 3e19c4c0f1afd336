// A hidden diagnostic text log (the original's memo controls): a bounded list
// of lines that keeps only the newest ones.
#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace platform {

class Memo {
 public:
  explicit Memo(std::size_t capacity = 20000) : capacity_(capacity) {}
  void add(std::string_view line) {
    if (capacity_ == 0) return;
    if (lines_.size() == capacity_) lines_.pop_front();
    lines_.emplace_back(line);
    ++added_;
  }
  void clear() { lines_.clear(); }
  const std::deque<std::string>& lines() const { return lines_; }
  std::size_t size() const { return lines_.size(); }
  std::size_t capacity() const { return capacity_; }
  // Total number of lines ever added, for views that follow the log.
  std::size_t added() const { return added_; }
  const std::string& last() const { return lines_.back(); }

 private:
  std::size_t capacity_;
  std::deque<std::string> lines_;
  std::size_t added_ = 0;
};

}  // namespace platform
