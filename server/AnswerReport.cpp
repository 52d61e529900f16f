#include "AnswerReport.h"

#include <QJsonDocument>
#include <filesystem>

#include "DeckReport.h"

namespace vistrello::server {

std::string answerName(const convert::Pictured& picture) {
    return std::filesystem::path(picture.file).filename().string();
}

std::string answerName(const convert::Recorded& video) {
    return "show" + std::filesystem::path(video.file).extension().string();
}

std::string answerReport(const Conversion& conversion, const std::string& deckName) {
    convert::DeckReport report;
    report.deck = deckName;
    report.slides = conversion.slides;
    report.links = conversion.links;
    report.hidden = conversion.hidden;
    report.format = conversion.job.options.format;
    report.seconds = conversion.seconds;
    report.pictures = static_cast<int>(conversion.pictures.size());
    report.failure = conversion.failure;
    if (conversion.video) {
        report.video = conversion.video;
        report.video->file = answerName(*conversion.video);
    }
    std::vector<convert::Pictured> named;
    for (convert::Pictured picture : conversion.pictures) {
        picture.file = answerName(picture);
        named.push_back(picture);
    }
    return QJsonDocument(convert::reportJson(report, named))
               .toJson(QJsonDocument::Compact)
               .toStdString() +
           "\n";
}

}  // namespace vistrello::server
