#pragma once

#include <string>

namespace vistrello::batch {

// A picture written whole, as the converter reports it to the program.
struct WrittenPicture {
    int slide = 0;  // from 1
    int step = -1;  // from 0; -1 for a slide built
    std::string path;
};

}  // namespace vistrello::batch
