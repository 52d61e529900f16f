/*
 * Derives the pictures' folder from the deck's path, and each picture's file name from a prefix, a
 * slide number and, if given, a step. It works on text alone and touches no file, so the same
 * input gives the same name whether a caller is checking for an old picture or writing a new one.
 */
#include "NamingRule.h"

namespace vistrello {

namespace {

// UTF-8 bytes after a character's first have the form 10xxxxxx.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Drops whole UTF-8 characters, so a name is never cut inside one.
std::string dropLastCharacters(std::string text, int count) {
    // In each round the continuation bytes go first and then the lead byte: "é", C3 A9, counts as
    // one character. A shorter text ends up empty.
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

}  // namespace

// Four characters are dropped whatever they are: "/d/show.ppt" gives "/d/show", while
// "/d/show.pptx" first leaves "show.", whose dot is then trimmed, for the same folder.
std::string outputFolderFor(const std::string& chosenPath) {
    const auto slash = chosenPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string()
                               : slash == 0               ? std::string("/")
                                                          : chosenPath.substr(0, slash);
    const std::string name = slash == std::string::npos ? chosenPath : chosenPath.substr(slash + 1);
    return folder + "/" + withoutTrailingDotsAndSpaces(dropLastCharacters(name, 4));
}

std::string pictureName(const std::string& prefix, int slide, int step) {
    const std::string slideName = pictureName(prefix, slide);
    const std::string number = std::to_string(step);
    // Cuts off the four characters of ".jpg" before adding the step: prefix "P", slide 7, step 3
    // gives "P007_03.jpg".
    return slideName.substr(0, slideName.size() - 4) + "_" + (step < 10 ? "0" : "") + number +
           ".jpg";
}

// Pads to three digits, so names sort in slide order up to 999: 7 gives "007", 42 gives "042", and
// 1234 stays whole.
std::string pictureName(const std::string& prefix, int slide) {
    const std::string number = std::to_string(slide);
    const std::string padding = slide < 10 ? "00" : slide < 100 ? "0" : "";
    return prefix + padding + number + ".jpg";
}

}  // namespace vistrello
