// The growable array behind each history stack.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace zelto {

// A stack of trivially copyable values in one allocation. Room is made ahead by reserve(),
// the only operation besides copying that allocates (and so can throw std::bad_alloc); the
// pushes below it write in place and cannot fail.
template <typename T>
class Stack {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Stack() = default;
    Stack(const Stack& other) {
        if (other.empty()) return;
        begin_ = allocate(other.size());
        end_ = limit_ = begin_ + other.size();
        std::memcpy(begin_, other.begin_, other.size() * sizeof(T));
    }
    Stack(Stack&& other) noexcept
        : begin_(std::exchange(other.begin_, nullptr)),
          end_(std::exchange(other.end_, nullptr)),
          limit_(std::exchange(other.limit_, nullptr)) {}
    Stack& operator=(Stack other) noexcept {
        std::swap(begin_, other.begin_);
        std::swap(end_, other.end_);
        std::swap(limit_, other.limit_);
        return *this;
    }
    ~Stack() { ::operator delete(begin_); }

    std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
    bool empty() const { return end_ == begin_; }
    std::size_t capacity() const { return static_cast<std::size_t>(limit_ - begin_); }
    // How many values fit before the next reserve().
    std::size_t room() const { return static_cast<std::size_t>(limit_ - end_); }

    const T* begin() const { return begin_; }
    const T* end() const { return end_; }
    const T& operator[](std::size_t i) const { return begin_[i]; }
    const T& back() const { return end_[-1]; }

    // Room for at least `count` values in all.
    void reserve(std::size_t count) {
        if (count <= capacity()) return;
        T* grown = allocate(count);
        if (!empty()) std::memcpy(grown, begin_, size() * sizeof(T));
        end_ = grown + size();
        ::operator delete(begin_);
        begin_ = grown;
        limit_ = grown + count;
    }
    // Adds a value below room made before.
    void push_in_room(const T& value) { *end_++ = value; }
    // Writes two values below room made before and keeps the first `count` (1 or 2) of them.
    void push_two_in_room(const T& first, const T& second, std::size_t count) {
        end_[0] = first;
        end_[1] = second;
        end_ += count;
    }
    // Removes the top `count` values (at most size()).
    void drop(std::size_t count) { end_ -= count; }
    // Empties the stack and gives its storage back.
    void release() { *this = Stack(); }

    friend bool operator==(const Stack& a, const Stack& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static T* allocate(std::size_t count) {
        return static_cast<T*>(::operator new(count * sizeof(T)));
    }

    T* begin_ = nullptr;
    T* end_ = nullptr;
    T* limit_ = nullptr;
};

}  // namespace zelto
