#pragma once

#include <cstddef>
#include <string>

namespace vistrello {

// The folder that receives the pictures: the presentation's folder (keeping "/" for the
// root) + "/" + its file name less the last 4 characters, and less the dots and spaces that
// then end it. Texts are joined as they stand.
std::string outputFolderFor(const std::string& chosenPath);

// prefix + the slide's number with at least three digits + ".jpg" (or `extension`).
std::string pictureName(const std::string& prefix, int slide, const char* extension = ".jpg");

// One step of a slide: prefix + the slide's number with at least three digits + "_" + the
// step's number, from 0, with at least two + ".jpg".
std::string pictureName(const std::string& prefix, int slide, int step,
                        const char* extension = ".jpg");

// The most bytes a picture's prefix may have: a file name holds 255, and the slide's number,
// its step and the extension take the rest.
inline constexpr std::size_t kLongestPrefix = 200;

// Why `prefix` cannot begin a picture's name; empty when it can. A prefix is printable UTF-8
// with no '/' or '\\' (a path here or on another system), no control character and no
// character that turns the text's direction (a name that reads other than it is).
std::string prefixRefusal(const std::string& prefix);

// OutputFolder + "/" + the picture's name.
inline std::string imageFileName(const std::string& outputFolder, const std::string& prefix,
                                 int slide) {
    return outputFolder + "/" + pictureName(prefix, slide);
}

inline std::string firstImageName(const std::string& outputFolder, const std::string& prefix) {
    return imageFileName(outputFolder, prefix, 1);
}

}  // namespace vistrello
