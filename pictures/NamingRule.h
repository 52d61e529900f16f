#pragma once

#include <string>

namespace vistrello {

// The folder that receives the pictures: the presentation's folder (keeping "/" for the
// root) + "/" + its file name less the last 4 characters, and less the dots and spaces that
// then end it. Texts are joined as they stand.
std::string outputFolderFor(const std::string& chosenPath);

// prefix + the slide's number with at least three digits + ".jpg".
std::string pictureName(const std::string& prefix, int slide);

// One step of a slide: prefix + the slide's number with at least three digits + "_" + the
// step's number, from 0, with at least two + ".jpg".
std::string pictureName(const std::string& prefix, int slide, int step);

// OutputFolder + "/" + the picture's name.
inline std::string imageFileName(const std::string& outputFolder, const std::string& prefix,
                                 int slide) {
    return outputFolder + "/" + pictureName(prefix, slide);
}

inline std::string firstImageName(const std::string& outputFolder, const std::string& prefix) {
    return imageFileName(outputFolder, prefix, 1);
}

}  // namespace vistrello
