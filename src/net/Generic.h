// Construction of a record from one argument, for GetDictList.
#pragma once

#include <type_traits>
#include <utility>

namespace WWWKit {

class Generic {
public:
    // A new T built through its public constructor taking one P1. The
    // constructor is looked up at compile time: a T without one is a build
    // error here rather than an error at run time. An exception thrown by the
    // constructor reaches the caller.
    template <class T, class P1>
    static T Construct(P1&& p1) {
        static_assert(std::is_constructible_v<T, P1&&>, "T needs a public constructor taking exactly one P1");
        return T(std::forward<P1>(p1));
    }
};

}  // namespace WWWKit
