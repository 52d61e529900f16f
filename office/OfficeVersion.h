#pragma once

// The version of the office installed, as it says it.

#include <string>

namespace vistrello::impress {

// Asks the office (soffice --version, which loads nothing), within a few seconds: "7.4.7.2";
// empty where it did not say.
std::string installedOfficeVersion();

// "7.4.7.2" of "LibreOffice 7.4.7.2 40(Build:2)"; empty where it is no such line.
std::string officeVersionIn(const std::string& said);

}  // namespace vistrello::impress
