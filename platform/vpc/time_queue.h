// A queue in time order, taken from the front (the keys a test types, the characters a
// scripted far end sends), that holds no memory while empty (a fuzz run makes thousands of
// machines): a vector and the place of its first item. What was taken is dropped as the
// queue empties, or once it is half the vector.
#pragma once

#include <cstddef>
#include <vector>

namespace vpc {

template <typename T> class time_queue {
  public:
    using iterator = typename std::vector<T>::iterator;

    bool empty() const { return head_ == items_.size(); }
    size_t size() const { return items_.size() - head_; }
    const T& front() const { return items_[head_]; }
    const T& back() const { return items_.back(); }
    iterator begin() { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
    iterator end() { return items_.end(); }

    void push_back(const T& v) { items_.push_back(v); }
    void reserve_more(size_t n) { items_.reserve(items_.size() + n); } // n items coming
    iterator insert(iterator at, const T& v) { return items_.insert(at, v); }
    void pop_front() {
        ++head_;
        if (head_ == items_.size()) {
            items_.clear();
            head_ = 0;
        } else if (head_ >= 64 && 2 * head_ >= items_.size()) {
            items_.erase(items_.begin(), begin());
            head_ = 0;
        }
    }

  private:
    std::vector<T> items_;
    size_t head_ = 0;
};

} // namespace vpc
