#pragma once

// One deck's report as the JSON object scripts read: deck, folder, slides, pictures (a slide
// built is its file; a step is its file, slide and step), seconds, error, kind, warning.

#include <QJsonObject>
#include <vector>

#include "Channel.h"
#include "Progress.h"

namespace vistrello::batch {

// The bytes are UTF-8 text.
bool isUtf8(const std::string& bytes);

QJsonObject reportJson(const DeckReport& report, const std::vector<convert::Pictured>& pictures);

}  // namespace vistrello::batch
