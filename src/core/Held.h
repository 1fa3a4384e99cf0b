// An optional value whose type the holder's header need not know: the app
// state holder keeps records of the folders above it (the shop's results)
// without including their headers. Only code that gives or reads a value
// needs the complete type; the holder's own construction and destruction do
// not.
#pragma once

#include <memory>
#include <optional>

template <class T>
class Held {
public:
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() const { return *value_; }
    T* operator->() const { return value_.get(); }

    template <class U = T>
    Held& operator=(const U& v) {
        value_ = std::make_shared<T>(v);
        return *this;
    }
    template <class U = T>
    Held& operator=(const std::optional<U>& v) {
        if (v) {
            value_ = std::make_shared<T>(*v);
        } else {
            value_.reset();
        }
        return *this;
    }
    void reset() { value_.reset(); }

private:
    // Shared: its deleter is fixed where the value is made, where T is complete.
    std::shared_ptr<T> value_;
};
