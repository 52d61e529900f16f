#pragma once

// Text compared as names, header values and extensions are: in ASCII lower case.

#include <cctype>
#include <string>
#include <string_view>

namespace vistrello {

inline std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

}  // namespace vistrello
