/*
 * Converts automation values to plain text and integers, and strings between UTF-8 and UTF-16. The
 * two value conversions switch on the variant's type and pass a string through toUtf8 first, as it
 * is held wide. What has no conversion ends in one shared throw, which takes the type's name from
 * varTypeName. The string conversions put U+FFFD in place of a sequence cut short or an unpaired
 * surrogate instead of throwing.
 */
#include "Variant.h"

#include <charconv>
#include <climits>

namespace vistrello {

namespace {

// Marked [[noreturn]] so that the conversions can end on it after their switch with no value to
// return.
[[noreturn]] void throwCast(VarType from, const char* to) {
    throw EVariantTypeCastError(std::string("Could not convert variant of type (") +
                                varTypeName(from) + ") into type (" + to + ")");
}

// Strips spaces and tabs at both ends only. A text of nothing else has no first character to keep
// and gives an empty string.
std::string trimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

const char* varTypeName(VarType type) {
    switch (type) {
        case VarType::Empty:
            return "Empty";
        case VarType::Bool:
            return "Boolean";
        case VarType::Int32:
            return "Integer";
        case VarType::BStr:
            return "OleStr";
        case VarType::Dispatch:
            return "Dispatch";
    }
    // Reached only by a value outside the enumerators.
    return "Unknown";
}

std::u16string toWide(const std::string& utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte's top bits give the sequence's length: 0xE2 >> 4 is 0xE, so 3 bytes. 0
        // marks a byte that cannot begin one, such as 0x80.
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xE  ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
        char32_t code = 0xFFFD;
        if (length > 0 && i + length <= utf8.size()) {
            // The mask keeps the lead's payload bits, and each further byte adds six: E2 82 AC
            // gives 0x2, then 0x82, then 0x20AC.
            code = length == 1 ? lead : lead & (0x7F >> length);
            bool valid = true;
            for (int k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(utf8[i + k]);
                valid = valid && (next >> 6) == 0x2;
                code = (code << 6) | (next & 0x3F);
            }
            if (!valid) code = 0xFFFD;
            i += length;
        } else {
            // A bad lead, or a sequence running past the end, costs one byte and gives one U+FFFD;
            // decoding resumes at the next byte.
            ++i;
        }
        // Past 16 bits a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, giving D83D and
        // DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

std::string toUtf8(const std::u16string& wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t code = wide[i];
        // The size is tested before the next unit is read, so a high surrogate at the very end
        // counts as unpaired. The ++i below consumes the low half, which the loop must not see
        // again.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (wide[++i] - 0xDC00);
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

std::string variantToText(const Variant& value) {
    switch (value.type()) {
        case VarType::Empty:
            return {};
        case VarType::Bool:
            return value.asBool() ? "True" : "False";
        case VarType::Int32:
            return std::to_string(value.asInt32());
        case VarType::BStr:
            return toUtf8(value.asBStr());
        case VarType::Dispatch:
            break;
    }
    throwCast(value.type(), "String");
}

std::int32_t variantToInteger(const Variant& value) {
    switch (value.type()) {
        case VarType::Empty:
            return 0;
        case VarType::Bool:
            return value.asBool() ? -1 : 0;
        case VarType::Int32:
            return value.asInt32();
        case VarType::BStr: {
            const std::string text = trimBlanks(toUtf8(value.asBStr()));
            // std::from_chars takes a minus sign but no plus, so a leading plus is stepped over.
            const char* begin = text.data() + (text.starts_with('+') ? 1 : 0);
            std::int32_t number = 0;
            const auto [end, error] = std::from_chars(begin, text.data() + text.size(), number);
            // The whole text must be one number in range: " +42 " gives 42, while "12a", "3.5" and
            // "2147483648" break out to the throw below.
            if (text.empty() || error != std::errc() || end != text.data() + text.size()) break;
            return number;
        }
        case VarType::Dispatch:
            break;
    }
    throwCast(value.type(), "Integer");
}

}  // namespace vistrello
