/*
 * Keeps a record in a deck's picture folder, by which a later run can tell whether the pictures
 * there still stand. writeRecord stores the deck's report together with a "made" object: the
 * deck's stamp, the options that shape pictures, each file's size, and whether the run was
 * complete. earlierRun reads it back and compares these with the present deck, options and files.
 * Both sides build the stamp and options with the same helpers, so a change to a helper makes
 * records written before it stop matching.
 */
#include "RunRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <filesystem>

#include "FileReplacement.h"
#include "PictureFolder.h"

namespace vistrello::batch {

namespace {

// A record past this is none of ours.
constexpr qint64 kLongestRecord = 16 << 20;

// Text, because a JSON number is a double and cannot hold seconds and nanoseconds together
// exactly. The nanoseconds are padded to nine digits: 5 s and 7 ns give "5.000000007".
std::string stampText(const DeckStamp& stamp) {
    char text[64];
    std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(stamp.seconds),
                  stamp.nanoseconds);
    return text;
}

QJsonObject stampJson(const DeckStamp& stamp) {
    return {{"bytes", static_cast<double>(stamp.bytes)},
            {"modified", QString::fromStdString(stampText(stamp))}};
}

// The options that shape a deck's pictures; its bounds of time and memory do not.
QJsonObject shapingOptions(const convert::DeckOptions& options) {
    // Compared whole in earlierRun: an option that changes the pictures must be listed here, or
    // pictures made with another value of it would pass as up to date.
    QJsonObject object{{"width", options.width},
                       {"height", options.height},
                       {"steps", options.steps},
                       {"quality", options.quality},
                       {"skipHidden", options.skipHidden}};
    convert::putName(object, "prefix", options.prefix);
    convert::putName(object, "format", options.format);
    convert::putName(object, "slides", options.slides);
    return object;
}

// Two kinds of nothing: nullopt when no record can be opened, and an empty object when one is
// there but cannot be used, which earlierRun reports as not ours.
std::optional<QJsonObject> readRecord(const std::string& folder) {
    // A link in the record's place is not followed, and O_NONBLOCK keeps the open from waiting for
    // a writer if a FIFO has that name.
    const int fd = ::open((folder + "/" + kRecordName).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string text;
    struct stat file {};
    // Asked of the open descriptor, so the file tested is the file read. The size is bounded
    // before memory is taken for it.
    if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_size <= kLongestRecord) {
        text.resize(static_cast<std::size_t>(file.st_size));
        // A short or failed read clears the text, which then parses as no object; half a record is
        // never used.
        if (::read(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) text.clear();
    }
    ::close(fd);
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    return document.isObject() ? std::optional(document.object()) : QJsonObject{};
}

std::optional<std::uintmax_t> bytesOf(const std::string& path) {
    struct stat file {};
    // lstat, so a link put in a picture's place has no size here and does not count as the
    // picture.
    if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return std::nullopt;
    return static_cast<std::uintmax_t>(file.st_size);
}

EarlierRun earlier(EarlierRun::State state, std::string why = {}) {
    EarlierRun run;
    run.state = state;
    run.why = std::move(why);
    return run;
}

}  // namespace

// Follows links, unlike bytesOf: the stamp is that of the deck a link leads to. Empty when the
// deck cannot be reached.
std::optional<DeckStamp> stampOf(const std::string& deck) {
    struct stat file {};
    if (::stat(deck.c_str(), &file) != 0) return std::nullopt;
    return DeckStamp{static_cast<std::uintmax_t>(file.st_size), file.st_mtim.tv_sec,
                     file.st_mtim.tv_nsec};
}

// The checks go from the record as a whole to its single files, and the first that fails gives the
// reason. Interrupted is therefore told only when the deck and the options still match.
EarlierRun earlierRun(const std::string& deck, const std::string& folder, const DeckStamp& stamp,
                      const convert::DeckOptions& options) {
    using State = EarlierRun::State;
    const auto record = readRecord(folder);
    if (!record) return {};
    const QJsonObject made = record->value("made").toObject();
    // Also true when "made" is absent or is no object.
    if (made.isEmpty())
        return earlier(State::Other, "its " + std::string(kRecordName) + " is not ours");
    if (made.value("deck").toObject() != stampJson(stamp))
        return earlier(State::Other, "the deck changed since");
    if (made.value("options").toObject() != shapingOptions(options))
        return earlier(State::Other, "with other options");
    if (!made.value("complete").toBool()) return earlier(State::Interrupted);
    EarlierRun done = earlier(State::Done);
    // Pictures are compared by size, without reading them. A size missing from the record becomes
    // -1, which no file has, so it counts as changed.
    for (const QJsonValue& each : made.value("files").toArray()) {
        const QJsonObject file = each.toObject();
        const std::string path = folder + "/" + convert::nameIn(file, "file");
        if (const auto bytes = bytesOf(path);
            !bytes || static_cast<double>(*bytes) != file.value("bytes").toDouble(-1))
            return earlier(State::Other, "its pictures changed since");
        // A missing step reads as -1, the counterpart of writeRecord, which leaves out a negative
        // step.
        done.pictures.push_back({file.value("slide").toInt(), file.value("step").toInt(-1), path, 0,
                                 file.value("width").toInt(), file.value("height").toInt()});
    }
    // Deck and folder are given as this run names them, not in the record's absolute form.
    done.report.deck = deck;
    done.report.folder = folder;
    done.report.slides = record->value("slides").toInt();
    done.report.pictures = static_cast<int>(done.pictures.size());
    done.report.format = options.format;
    // Joins the numbers with commas: 2 and 5 become "2,5".
    for (const QJsonValue& slide : record->value("hidden").toArray())
        done.report.hidden +=
            (done.report.hidden.empty() ? "" : ",") + std::to_string(slide.toInt());
    done.report.warnings = record->value("warning").toString().toStdString();
    return done;
}

// `complete` false marks a run that did not finish; earlierRun then answers Interrupted instead of
// Done.
void writeRecord(const convert::DeckReport& report, const std::vector<convert::Pictured>& pictures,
                 const DeckStamp& stamp, const convert::DeckOptions& options, bool complete) {
    QJsonArray files;
    for (const convert::Pictured& picture : pictures) {
        QJsonObject file{{"slide", picture.slide},
                         {"width", picture.width},
                         {"height", picture.height},
                         {"bytes", static_cast<double>(bytesOf(picture.file).value_or(0))}};
        if (picture.step >= 0) file.insert("step", picture.step);
        convert::putName(file, "file", std::filesystem::path(picture.file).filename().string());
        files.append(file);
    }
    // Read later from anywhere: the deck and folder in full, the pictures by their names.
    std::error_code error;
    convert::DeckReport where = report;
    where.deck = std::filesystem::absolute(report.deck, error).lexically_normal().string();
    where.folder = std::filesystem::absolute(report.folder, error).lexically_normal().string();
    // Copies are changed, because `pictures` must keep its full paths for the caller. With names
    // alone, the record still fits after the folder is moved.
    std::vector<convert::Pictured> named = pictures;
    for (convert::Pictured& picture : named)
        picture.file = std::filesystem::path(picture.file).filename().string();
    QJsonObject record = convert::reportJson(where, named);
    record.insert("made", QJsonObject{{"complete", complete},
                                      {"deck", stampJson(stamp)},
                                      {"options", shapingOptions(options)},
                                      {"files", files}});
    const QByteArray text = QJsonDocument(record).toJson(QJsonDocument::Indented);
    // Checked as the pictures' folder is: nothing of ours is written where another could.
    const PictureFolder folder(report.folder);
    // Works through the checked folder's descriptor, not its path. `folder` is declared first and
    // so outlives `file`.
    FileReplacement file(folder.fd(), kRecordName);
    file.write(text.data(), static_cast<std::size_t>(text.size()));
    file.commit();
}

// The result is ignored, so having no record to remove is no error. Once it is gone, earlierRun
// finds no earlier run.
void removeRecord(const std::string& folder) { ::unlink((folder + "/" + kRecordName).c_str()); }

}  // namespace vistrello::batch
