// Object dumps for debugging: an indented listing of an object's public
// properties, walking nested objects and collections down to depth 4.
//
// What a dump can see:
// - Records described with Boost.Describe, after the type at namespace scope
//     BOOST_DESCRIBE_STRUCT(ShopData, (), (product_id, num, price, bonus))
//   or inside the class (nested types, classes with non-public parts)
//     BOOST_DESCRIBE_CLASS(ReceiptData, (), (product_id, payload), (), ())
//   A base named in the second list puts its properties first. Listed data
//   members (static ones too) are properties; listed member functions taking
//   no argument are read-only properties (their call is the read; one that
//   throws is left out); other listed functions are skipped.
// - Texts (std::string, std::string_view, const char*): one property, Length
//   (the number of Unicode characters). A text property under a secret name
//   (engine/Secrets.h) shows only its size.
// - Collections (anything with size(), begin() and end(): vectors, lists,
//   maps, sets, arrays): their elements in order, then one property, Count.
//   A map's elements are key-value pairs, shown "[key, value]", with the
//   properties Key and Value.
// - Null: an empty std::optional, a null pointer, an empty smart pointer or
//   engine::Handle. Other pointers and handles stand for their target.
// - Numbers and booleans have no properties.
//
// The text of a value is its own to-text operation: a member ToString(),
// else an operator<< for std::ostream; numbers in their shortest exact form,
// booleans as True and False, vectors as (x, y, z); for anything else the
// type's name (a described record without either: "ShopData"; a collection:
// "vector<string>").
#pragma once

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <boost/describe/enum_to_string.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/Handle.h"
#include "engine/Math.h"
#include "engine/Secrets.h"
#include "engine/TypeName.h"

namespace QuorvelKit {

namespace dump_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};
template <class T>
struct IsSmartPointer : std::false_type {};
template <class U>
struct IsSmartPointer<std::shared_ptr<U>> : std::true_type {};
template <class U, class D>
struct IsSmartPointer<std::unique_ptr<U, D>> : std::true_type {};
template <class T>
struct IsHandle : std::false_type {};
template <class U>
struct IsHandle<engine::Handle<U>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <class T>
using Bare = std::remove_cvref_t<T>;

template <class T>
concept Text = std::same_as<Bare<T>, std::string> || std::same_as<Bare<T>, std::string_view> || std::same_as < Bare<T>,
const char* > || std::same_as<Bare<T>, char*>;

template <class T>
concept Nullable = !Text<T> && (std::is_pointer_v<Bare<T>> || IsOptional<Bare<T>>::value ||
                                IsSmartPointer<Bare<T>>::value || IsHandle<Bare<T>>::value);

template <class T>
concept Collection = !Text<T> && !Nullable<T> && requires(const T& c) {
    c.size();
    c.begin();
    c.end();
};

template <class T>
concept Described = boost::describe::has_describe_members<Bare<T>>::value;

template <class T>
concept HasToString = requires(const T& v) {
    { v.ToString() } -> std::convertible_to<std::string>;
};

template <class T>
concept Streamable = requires(std::ostream& o, const T& v) {
    o << v;
};

template <class T>
bool isNull(const T& v) {
    if constexpr (IsHandle<Bare<T>>::value) {
        return v.get() == nullptr;
    } else if constexpr (IsOptional<Bare<T>>::value) {
        return !v.has_value();
    } else {
        return v == nullptr;
    }
}

// The target of a non-null nullable.
template <class T>
const auto& target(const T& v) {
    if constexpr (IsHandle<Bare<T>>::value) {
        return *v.get();
    } else {
        return *v;
    }
}

// Shared, non-template pieces (DebugUtil.cpp).
std::string indent(int recursion);
std::string elementIndent(int recursion);
void appendLine(std::string& out, std::string_view indentation, std::string_view name, std::string_view value);
std::string numberText(long long v);
std::string numberText(unsigned long long v);
std::string numberText(double v);
std::string numberText(float v);
std::int32_t textLength(std::string_view utf8);
std::string quotedText(std::string_view text);

template <class T>
std::string typeNameOf() {
    using U = Bare<T>;
    if constexpr (Text<U>) {
        return "string";
    } else if constexpr (std::same_as<U, bool>) {
        return "bool";
    } else if constexpr (std::is_integral_v<U>) {
        return (std::is_signed_v<U> ? "int" : "uint") + std::to_string(8 * sizeof(U));
    } else if constexpr (std::same_as<U, float>) {
        return "float";
    } else if constexpr (std::same_as<U, double>) {
        return "double";
    } else if constexpr (Nullable<U>) {
        return typeNameOf<decltype(target(std::declval<const U&>()))>();
    } else if constexpr (IsPair<U>::value) {
        return "pair<" + typeNameOf<typename U::first_type>() + ", " + typeNameOf<typename U::second_type>() + ">";
    } else if constexpr (Collection<U>) {
        std::string name(engine::typeName<U>());
        // "std::vector<...>" -> "vector", "std::__cxx11::list<...>" -> "list".
        name = name.substr(0, name.find('<'));
        if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
        if constexpr (requires { typename U::mapped_type; }) {
            return name + "<" + typeNameOf<typename U::key_type>() + ", " + typeNameOf<typename U::mapped_type>() + ">";
        } else {
            return name + "<" + typeNameOf<typename U::value_type>() + ">";
        }
    } else {
        return std::string(engine::typeName<U>());
    }
}

// The value's own text form.
template <class T>
std::string textOf(const T& v) {
    using U = Bare<T>;
    if constexpr (Text<U>) {
        if constexpr (std::is_pointer_v<U>) {
            return v != nullptr ? std::string(v) : std::string("null");
        } else {
            return std::string(v);
        }
    } else if constexpr (Nullable<U>) {
        return isNull(v) ? std::string("null") : textOf(target(v));
    } else if constexpr (HasToString<U>) {
        return std::string(v.ToString());
    } else if constexpr (std::same_as<U, bool>) {
        return v ? "True" : "False";
    } else if constexpr (std::same_as<U, char> || std::same_as<U, signed char> || std::same_as<U, unsigned char>) {
        return numberText(static_cast<long long>(v));
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        return numberText(static_cast<long long>(v));
    } else if constexpr (std::is_integral_v<U>) {
        return numberText(static_cast<unsigned long long>(v));
    } else if constexpr (std::is_floating_point_v<U>) {
        return numberText(v);
    } else if constexpr (std::is_enum_v<U>) {
        if constexpr (boost::describe::has_describe_enumerators<U>::value) {
            if (const char* name = boost::describe::enum_to_string(v, nullptr)) return name;
        }
        return numberText(static_cast<long long>(static_cast<std::underlying_type_t<U>>(v)));
    } else if constexpr (std::same_as<U, engine::Vec3>) {
        return "(" + numberText(v.x) + ", " + numberText(v.y) + ", " + numberText(v.z) + ")";
    } else if constexpr (IsPair<U>::value) {
        return "[" + textOf(v.first) + ", " + textOf(v.second) + "]";
    } else if constexpr (Streamable<U>) {
        std::ostringstream s;
        s << v;
        return s.str();
    } else {
        return typeNameOf<U>();
    }
}

template <class T>
void appendProperties(std::string& out, const T& obj, int recursion);

// One property: its line, then what lies below it.
template <class T>
void appendProperty(std::string& out, std::string_view name, const T& value, int recursion) {
    if constexpr (Nullable<T>) {
        if (isNull(value)) {
            appendLine(out, indent(recursion), name, "null");
        } else {
            appendProperty(out, name, target(value), recursion);
        }
        return;
    } else {
        if constexpr (std::is_pointer_v<Bare<T>>) {  // a null C string
            if (value == nullptr) {
                appendLine(out, indent(recursion), name, "null");
                return;
            }
        }
        std::string text;
        try {
            text = textOf(value);
        } catch (...) {
            return;  // a value whose text cannot be made is left out like a failed read
        }
        if constexpr (Text<T>) text = quotedText(engine::shownValue(name, text));
        appendLine(out, indent(recursion), name, text);
        try {
            if constexpr (Collection<T>) {
                std::size_t index = 0;
                for (const auto& element : value) {
                    using E = Bare<decltype(element)>;
                    if constexpr (Nullable<E>) {
                        // A null element ends the walk of the collection, its own properties included.
                        if (isNull(element)) return;
                    }
                    const std::string elementName = std::string(name) + "[" + std::to_string(index) + "]";
                    appendLine(out, elementIndent(recursion), elementName, textOf(element));
                    appendProperties(out, element, recursion + 2);
                    ++index;
                }
            }
            appendProperties(out, value, recursion + 1);
        } catch (...) {
            // What was appended stays; the walk of this value ends here.
        }
    }
}

// Reads one property with `read` and appends it; a read that throws leaves it out.
template <class Read>
void appendRead(std::string& out, std::string_view name, Read&& read, int recursion) {
    using R = decltype(read());
    if constexpr (std::is_reference_v<R>) {
        const std::remove_reference_t<R>* p = nullptr;
        try {
            p = &read();
        } catch (...) {
            return;
        }
        appendProperty(out, name, *p, recursion);
    } else {
        std::optional<R> v;
        try {
            v.emplace(read());
        } catch (...) {
            return;
        }
        appendProperty(out, name, *v, recursion);
    }
}

template <class T>
void appendDescribed(std::string& out, const T& obj, int recursion) {
    using namespace boost::describe;
    using Members = describe_members<T, mod_public | mod_any_member | mod_inherited>;
    boost::mp11::mp_for_each<Members>([&](auto d) {
        using P = decltype(d.pointer);
        if constexpr (std::is_member_object_pointer_v<P>) {
            appendRead(
                out, d.name, [&]() -> const auto& { return obj.*d.pointer; }, recursion);
        } else if constexpr (std::is_member_function_pointer_v<P>) {
            if constexpr (requires { (obj.*d.pointer)(); }) {
                if constexpr (!std::is_void_v<decltype((obj.*d.pointer)())>) {
                    appendRead(
                        out, d.name, [&]() -> decltype(auto) { return (obj.*d.pointer)(); }, recursion);
                }
            }
        } else if constexpr (std::is_pointer_v<P> && std::is_function_v<std::remove_pointer_t<P>>) {
            if constexpr (requires { d.pointer(); }) {
                if constexpr (!std::is_void_v<decltype(d.pointer())>) {
                    appendRead(
                        out, d.name, [&]() -> decltype(auto) { return d.pointer(); }, recursion);
                }
            }
        } else if constexpr (std::is_pointer_v<P>) {
            appendRead(
                out, d.name, [&]() -> const auto& { return *d.pointer; }, recursion);
        }
    });
}

// The properties of `obj`, each with what lies below it (var_dump's body).
template <class T>
void appendProperties(std::string& out, const T& obj, int recursion) {
    if (recursion > 4) return;
    using U = Bare<T>;
    if constexpr (Text<U>) {
        if constexpr (std::is_pointer_v<U>) {
            if (obj == nullptr) return;
        }
        appendProperty(out, "Length", textLength(obj), recursion);
    } else if constexpr (Nullable<U>) {
        if (!isNull(obj)) appendProperties(out, target(obj), recursion);
    } else if constexpr (IsPair<U>::value) {
        appendProperty(out, "Key", obj.first, recursion);
        appendProperty(out, "Value", obj.second, recursion);
    } else if constexpr (Collection<U>) {
        appendProperty(out, "Count", static_cast<std::int32_t>(obj.size()), recursion);
    } else if constexpr (Described<U>) {
        appendDescribed(out, obj, recursion);
    }
}

}  // namespace dump_detail

class DebugUtil {
public:
    // The dump of obj at depth `recursion` (0 for a top-level call): one line
    // "{indentation}{name} = {value}" per property, the indentation being
    // empty at depth 0 and otherwise the unit "|" + two no-break spaces + a
    // space repeated depth - 1 times followed by "|...". Empty above depth 4.
    // A null obj (see above) throws std::invalid_argument.
    template <class T>
    static std::string var_dump(const T& obj, int recursion = 0) {
        if (recursion > 4) return {};
        if constexpr (dump_detail::Nullable<T>) {
            if (dump_detail::isNull(obj)) throw std::invalid_argument("var_dump: the object is null");
        }
        std::string out;
        dump_detail::appendProperties(out, obj, recursion);
        return out;
    }
};

}  // namespace QuorvelKit
