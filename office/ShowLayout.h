#pragma once

// A screen of the caller's alone, laid out anew for each show before it starts.

#include "ShowFit.h"

namespace vistrello {

class ShowLayout {
public:
    virtual ~ShowLayout() = default;
    // The deck about to be shown has pages of `page`; its show starts once this returns.
    virtual void layOutFor(const impress::PageSize& page) = 0;
};

}  // namespace vistrello
