#pragma once

#include <rtl/ustring.hxx>
#include <string>

namespace vistrello::impress {

// The program's texts are UTF-8; UNO's are UTF-16.
inline rtl::OUString toOUString(const std::string& text) {
    return rtl::OUString::fromUtf8(rtl::OString(text.c_str(), static_cast<sal_Int32>(text.size())));
}

inline std::string toStdString(const rtl::OUString& text) { return text.toUtf8().getStr(); }

}  // namespace vistrello::impress
