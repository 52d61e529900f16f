#include "NamingRule.h"

namespace vistrello {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Drops whole UTF-8 characters, so a name is never cut inside one.
std::string dropLastCharacters(std::string text, int count) {
    for (int i = 0; i < count && !text.empty(); ++i) {
        while (!text.empty() && isContinuationByte(text.back())) text.pop_back();
        if (!text.empty()) text.pop_back();
    }
    return text;
}

// As the file system of the platform the naming rule comes from does with a folder's name.
std::string withoutTrailingDotsAndSpaces(std::string name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    return name;
}

// A number from 0, padded with zeros to `digits`.
std::string withAtLeastDigits(int number, std::size_t digits) {
    const std::string text = std::to_string(number);
    return std::string(digits > text.size() ? digits - text.size() : 0, '0') + text;
}

}  // namespace

std::string outputFolderFor(const std::string& chosenPath) {
    const auto slash = chosenPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string()
                               : slash == 0               ? std::string("/")
                                                          : chosenPath.substr(0, slash);
    const std::string name = slash == std::string::npos ? chosenPath : chosenPath.substr(slash + 1);
    return folder + "/" + withoutTrailingDotsAndSpaces(dropLastCharacters(name, 4));
}

std::string pictureName(const std::string& prefix, int slide) {
    return prefix + withAtLeastDigits(slide, 3) + ".jpg";
}

std::string pictureName(const std::string& prefix, int slide, int step) {
    return prefix + withAtLeastDigits(slide, 3) + "_" + withAtLeastDigits(step, 2) + ".jpg";
}

}  // namespace vistrello
