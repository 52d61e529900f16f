/*
 * Builds the version answer as one line of compact JSON, from two build-time constants and the
 * installed office's version.
 */
#include "Version.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "OfficeVersion.h"

namespace vistrello::server {

std::string versionJson() {
    // A local static is initialized once: calls arriving during the first wait for its result.
    static const std::string office = [] {
        const std::string version = impress::installedOfficeVersion();
        return version.empty() ? std::string("unknown") : version;
    }();
    const QJsonObject object{{"version", VISTRELLO_VERSION},
                             {"office", QString::fromStdString(office)},
                             {"commit", VISTRELLO_COMMIT}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

}  // namespace vistrello::server
