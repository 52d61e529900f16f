#pragma once

// One deck's report, for every front end; as the JSON object scripts and clients read: deck,
// folder, slides, pictures (a slide built is its file; a step is its file, slide and step),
// files (each picture's file, slide, step, format, width and height), hidden (the slides the
// deck hides), seconds, error, kind, warning; where a converter told them, times (where its
// seconds went); and for a video, video (file, format, seconds, frames, repeated, width,
// height, and starts: each slide shown with the second it began).

#include <QJsonObject>
#include <optional>
#include <string>
#include <vector>

#include "Channel.h"

namespace vistrello::convert {

struct DeckReport {
    std::string deck;
    std::string folder;
    int slides = 0;
    int pictures = 0;
    double seconds = 0;
    std::optional<convert::Failure> failure;
    int links = 0;  // what it links outside itself, never loaded
    std::string format = "jpeg";
    std::string hidden;  // "2,5"
    std::optional<DeckTimes> times;
    std::optional<Recorded> video;  // its video, in place of pictures
    std::string warnings;           // what it was warned of, a line each
};

QJsonObject reportJson(const DeckReport& report, const std::vector<Pictured>& pictures);

// A name (any bytes) under `key`, as JSON text; when it is no UTF-8, its exact bytes under
// `key` + "_bytes" too, printable ASCII as it is and every other byte as \xHH.
void putName(QJsonObject& object, const QString& key, const std::string& name);
// The bytes putName put under `key`.
std::string nameIn(const QJsonObject& object, const QString& key);

}  // namespace vistrello::convert
