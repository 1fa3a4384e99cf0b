// Weak references between scene objects and components.
//
// Every engine object (scene object or component) owns a small lifetime
// record. A Handle<T> shares that record and reads as empty once the engine
// has destroyed its target, so no component ever holds a pointer that can
// dangle: a singleton's cached instance, a billing callback that outlives its
// purchase, a request whose object went away while loading.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace engine {

struct Lifetime {
    bool alive = true;
};

// Base of everything a Handle can point at.
class Object {
public:
    Object() : lifetime_(std::make_shared<Lifetime>()) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() { lifetime_->alive = false; }

    const std::shared_ptr<Lifetime>& lifetime() const { return lifetime_; }
    bool alive() const { return lifetime_->alive; }

protected:
    // Called by the engine when the object is destroyed; handles read empty
    // from here on, even while the memory is still being torn down.
    void markDead() { lifetime_->alive = false; }

private:
    std::shared_ptr<Lifetime> lifetime_;
    friend class Scene;
};

template <class T>
class Handle {
public:
    Handle() = default;
    Handle(std::nullptr_t) {}
    Handle(T* target) {  // NOLINT: implicit from a live pointer is the common case
        if (target != nullptr) {
            ptr_ = target;
            life_ = static_cast<const Object*>(target)->lifetime();
        }
    }
    template <class U>
    requires std::is_convertible_v<U*, T*> Handle(const Handle<U>& other) : Handle(other.get()) {}

    T* get() const { return (life_ && life_->alive) ? ptr_ : nullptr; }
    T* operator->() const {
        T* p = get();
        assert(p != nullptr && "dereferenced an empty handle");
        return p;
    }
    T& operator*() const { return *operator->(); }
    explicit operator bool() const { return get() != nullptr; }
    void reset() {
        ptr_ = nullptr;
        life_.reset();
    }
    friend bool operator==(const Handle& a, const Handle& b) { return a.get() == b.get(); }
    friend bool operator==(const Handle& a, std::nullptr_t) { return a.get() == nullptr; }

private:
    T* ptr_ = nullptr;
    std::shared_ptr<Lifetime> life_;
};

// A handle of a more derived type, empty when the target is not a U.
template <class U, class T>
Handle<U> handle_cast(const Handle<T>& h) {
    return Handle<U>(dynamic_cast<U*>(h.get()));
}

}  // namespace engine
