#pragma once

#include <exception>
#include <string>

namespace vistrello::impress {

// The text for a failed call into the office, for the caller's error box.
std::string describeUnoFailure(std::exception_ptr failure);

}  // namespace vistrello::impress
