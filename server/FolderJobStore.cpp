/*
 * Keeps each job as a folder named by its id and claimed through an flock on a file inside it. The
 * constructor readies the root folder; hold then makes and locks a new job, save writes its
 * record, and takeUp claims the jobs that no open descriptor has locked. held_ pairs each id with
 * its lock's descriptor, which stays open until remove or the destructor closes it, since closing
 * it lets the job go.
 */
#include "FolderJobStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Exceptions.h"
#include "FileReplacement.h"

namespace vistrello::server {

namespace fs = std::filesystem;

namespace {

const char* const kRecord = "job.json";
const char* const kLock = ".held";

// The shape newRequestId gives: 32 lowercase hex digits. takeUp passes over entries with other
// names, neither locking nor deleting them.
bool isJobId(const std::string& name) {
    return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

FolderJobStore::FolderJobStore(std::string folder) : folder_(std::move(folder)) {
    std::error_code error;
    fs::create_directories(folder_, error);
    // With lstat a symbolic link at this path is refused, even one that leads to a folder. An
    // error from create_directories does not throw by itself; it only words the message when no
    // folder is found here.
    struct stat made {};
    if (::lstat(folder_.c_str(), &made) != 0 || !S_ISDIR(made.st_mode))
        throw Exception("cannot make the job store " + folder_ + ": " +
                        (error ? error.message() : std::string(std::strerror(errno))));
    // The decks and answers of clients: this user's alone.
    if (made.st_uid != ::geteuid())
        throw Exception("the job store " + folder_ + " is another user's");
    // 077 covers group and others: 0755 & 077 is 055, so the mode is cut to 0700, while 0700 & 077
    // is 0 and needs no chmod.
    if ((made.st_mode & 077) != 0 && ::chmod(folder_.c_str(), 0700) != 0)
        throw Exception("cannot keep others out of the job store " + folder_ + ": " +
                        std::strerror(errno));
}

FolderJobStore::~FolderJobStore() {
    for (const auto& [id, fd] : held_) ::close(fd);
}

bool FolderJobStore::lock(const std::string& id) {
    const int fd = ::open((folderOf(id) + "/" + kLock).c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // LOCK_NB turns a held job into false instead of a wait. An flock belongs to the opened file,
    // so a second open in this same process is refused too, and takeUp skips jobs already in
    // held_.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    held_.emplace_back(id, fd);
    return true;
}

std::string FolderJobStore::hold(const std::string& id) {
    const std::string folder = folderOf(id);
    // mkdir fails on a folder that exists, so an id used twice throws instead of sharing a folder.
    if (::mkdir(folder.c_str(), 0700) != 0 || !lock(id))
        throw Exception("cannot keep job " + id + " in " + folder_ + ": " + std::strerror(errno));
    return folder;
}

void FolderJobStore::save(const std::string& id, const QJsonObject& record) {
    const QByteArray text = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    try {
        FileReplacement file(folderOf(id) + "/" + kRecord, 0600);
        file.write(text.data(), static_cast<std::size_t>(text.size()));
        file.commit();
    } catch (const std::system_error& error) {
        throw Exception("cannot keep job " + id + ": " + error.what());
    }
}

std::vector<std::pair<std::string, QJsonObject>> FolderJobStore::takeUp() {
    std::vector<std::pair<std::string, QJsonObject>> left;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        const std::string id = entry.path().filename().string();
        // lock comes last because it creates a file in the folder and adds to held_.
        if (!isJobId(id) || !entry.is_directory(error) || !lock(id)) continue;
        QFile file(QString::fromStdString(folderOf(id) + "/" + kRecord));
        const QJsonDocument record = file.open(QIODevice::ReadOnly)
                                         ? QJsonDocument::fromJson(file.readAll())
                                         : QJsonDocument();
        // One that died before its record was whole had no 202: nothing was promised.
        if (!record.isObject()) {
            remove(id);
            continue;
        }
        left.emplace_back(id, record.object());
    }
    return left;
}

void FolderJobStore::empty(const std::string& id) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folderOf(id), error)) {
        const std::string name = entry.path().filename().string();
        // The lock file must stay: with it gone, another server could create a new one and lock
        // that while this one still holds the old.
        if (name != kRecord && name != kLock) fs::remove_all(entry.path(), error);
    }
}

void FolderJobStore::remove(const std::string& id) {
    std::error_code error;
    fs::remove_all(folderOf(id), error);
    for (auto each = held_.begin(); each != held_.end(); ++each)
        if (each->first == id) {
            ::close(each->second);
            held_.erase(each);
            break;
        }
}

}  // namespace vistrello::server
