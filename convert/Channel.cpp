/*
 * Turns single values and whole lines into JSON and back, for the header's templates that walk a
 * message's fields. Going out, each value passes a toJson overload and the finished object
 * encodedLine; coming in, decodedLine checks the line and takes its type before the fromJson
 * overloads fill the fields. A value of the wrong form is told by false, a line that cannot be a
 * message by EChannel.
 */
#include "Channel.h"

#include <QByteArray>
#include <QJsonDocument>
#include <cmath>
#include <limits>

namespace vistrello::convert {

QJsonValue toJson(const std::string& bytes) {
    // Base64 is plain ASCII, so Latin-1 carries it unchanged.
    return QString::fromLatin1(
        QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64());
}
QJsonValue toJson(int value) { return value; }
QJsonValue toJson(double value) { return value; }
QJsonValue toJson(bool value) { return value; }
QJsonValue toJson(FailureKind kind) {
    const std::string_view name = failureKindName(kind);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

bool fromJson(const QJsonValue& json, std::string& bytes) {
    if (!json.isString()) return false;
    // A character outside the base64 alphabet fails the whole text instead of being skipped, and
    // `bytes` then keeps its old value.
    const auto decoded = QByteArray::fromBase64Encoding(json.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    bytes.assign(decoded.decoded.constData(), static_cast<std::size_t>(decoded.decoded.size()));
    return true;
}

bool fromJson(const QJsonValue& json, int& value) {
    if (!json.isDouble()) return false;
    const double number = json.toDouble();
    // JSON numbers arrive as doubles: 3.0 passes, 3.5 and 2147483648 do not. The range is tested
    // before the cast, which is undefined outside it.
    if (number != std::floor(number) || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(number);
    return true;
}

bool fromJson(const QJsonValue& json, double& value) {
    if (!json.isDouble()) return false;
    value = json.toDouble();
    return true;
}

bool fromJson(const QJsonValue& json, bool& value) {
    if (!json.isBool()) return false;
    value = json.toBool();
    return true;
}

bool fromJson(const QJsonValue& json, FailureKind& kind) {
    return json.isString() && failureKindFromName(json.toString().toStdString(), kind);
}

std::string encodedLine(const QJsonObject& object) {
    // The compact form puts no line breaks between fields, so the one added here is the line's
    // only one.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + '\n';
}

QJsonObject decodedLine(std::string_view line, std::string& type) {
    // Tested before parsing, so that an overlong line costs no parse; exactly kLongestLine bytes
    // still pass.
    if (line.size() > kLongestLine) throw EChannel("a line longer than any message");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(line.data(), static_cast<qsizetype>(line.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw EChannel("a line that is no JSON object" +
                       (error.error != QJsonParseError::NoError
                            ? " (" + error.errorString().toStdString() + ")"
                            : std::string()));
    const QJsonObject object = document.object();
    // An absent key gives an undefined value, which is no string either: one test covers both.
    if (!object.value("type").isString()) throw EChannel("a message without its type");
    type = object.value("type").toString().toStdString();
    return object;
}

}  // namespace vistrello::convert
