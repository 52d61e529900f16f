#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "Exceptions.h"

namespace vistrello {

class IDispatch;
using DispatchPtr = std::shared_ptr<IDispatch>;

enum class VarType { Empty, Bool, Int32, BStr, Dispatch };

// A value that cannot be converted to the type asked for.
class EVariantTypeCastError : public Exception {
public:
    using Exception::Exception;
};

// An automation value. A dispatch reference is released when the variant holding it
// is reassigned or destroyed.
class Variant {
public:
    Variant() = default;
    explicit Variant(bool value) : value_(value) {}
    explicit Variant(std::int32_t value) : value_(value) {}
    explicit Variant(std::u16string value) : value_(std::move(value)) {}
    explicit Variant(DispatchPtr value) : value_(std::move(value)) {}

    VarType type() const { return static_cast<VarType>(value_.index()); }
    bool isEmpty() const { return type() == VarType::Empty; }

    bool asBool() const { return std::get<bool>(value_); }
    std::int32_t asInt32() const { return std::get<std::int32_t>(value_); }
    const std::u16string& asBStr() const { return std::get<std::u16string>(value_); }
    const DispatchPtr& asDispatch() const { return std::get<DispatchPtr>(value_); }

    friend bool operator==(const Variant&, const Variant&) = default;

private:
    std::variant<std::monostate, bool, std::int32_t, std::u16string, DispatchPtr> value_;
};

// The 8-bit texts of the program are UTF-8; automation strings are UTF-16.
std::u16string toWide(const std::string& utf8);
std::string toUtf8(const std::u16string& wide);

// The ordinary conversions: empty is "" and 0, true is "True" and -1, a string of
// digits converts to its number. A dispatch reference converts to neither.
std::string variantToText(const Variant& value);
std::int32_t variantToInteger(const Variant& value);

const char* varTypeName(VarType type);

}  // namespace vistrello
