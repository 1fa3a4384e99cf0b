// Frame-driven routines: C++20 coroutines that the engine resumes once per
// frame, after every component's per-frame step.
//
//   engine::Routine Blink(Light& l) {
//       for (int i = 0; i < 3; ++i) {
//           l.toggle();
//           co_await engine::NextFrame();      // continue on the next frame
//       }
//       co_await Fade(l);                      // run another routine to its end
//   }
//   component.startRoutine(Blink(light));
//
// A started routine runs at once up to its first wait. Awaiting a Routine
// runs it inline as a child: the parent continues in the same frame in which
// the child ends, so a child that never waits costs no frame. Routines belong
// to the component that started them and stop (their frames are destroyed)
// when it is destroyed or stops them. An exception escaping a child is
// rethrown in its parent; one escaping the top of a routine ends it with an
// error line in the log.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <utility>

namespace engine {

struct RoutineRoot;

class Routine {
public:
    struct promise_type {
        std::coroutine_handle<> continuation;
        RoutineRoot* root = nullptr;
        std::exception_ptr error;

        Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                auto next = h.promise().continuation;
                return next ? next : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { error = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Routine() = default;
    Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Routine& operator=(Routine&& o) noexcept {
        if (this != &o) {
            if (h_) h_.destroy();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine() {
        if (h_) h_.destroy();
    }

    bool valid() const { return static_cast<bool>(h_); }
    bool done() const { return !h_ || h_.done(); }

    // Awaiting a routine runs it as a child of the awaiting one.
    bool await_ready() const noexcept { return done(); }
    std::coroutine_handle<> await_suspend(Handle parent) noexcept {
        h_.promise().continuation = parent;
        h_.promise().root = parent.promise().root;
        return h_;
    }
    void await_resume() {
        if (h_ && h_.promise().error) std::rethrow_exception(h_.promise().error);
    }

    Handle handle() const { return h_; }

private:
    explicit Routine(Handle h) : h_(h) {}
    Handle h_;
};

// Suspends the routine until the next frame.
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) noexcept;
    void await_resume() const noexcept {}
};

// Identifies a started routine, to stop it or ask whether it still runs.
struct RoutineId {
    std::uint64_t value = 0;
    explicit operator bool() const { return value != 0; }
    friend bool operator==(RoutineId, RoutineId) = default;
};

}  // namespace engine
