/*
 * Carries the answer for each converted deck to the URL its client gave. add() files a job,
 * handed() and ended() tie it to its conversion, and ended() makes it due; the threads running
 * deliverDue() then pick the earliest due job, get its body from prepare(), POST it with
 * attempt(), and either finish() it or set a later try. One mutex guards the job map but is let go
 * while a body is made or sent; a job's state and its inFlight flag keep the other delivery
 * threads off it meanwhile. With a job store, takeUp() rebuilds the map from saved records and
 * returns the decks that must be converted again.
 */
#include "CallbackJobs.h"

#include <curl/curl.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>

#include "AnswerReport.h"
#include "HttpAnswers.h"
#include "ServerLog.h"
#include "VideoFile.h"
#include "ZipAnswer.h"

namespace vistrello::server {

namespace {

using namespace std::chrono_literals;

// Each thread sends one callback at a time, so a slow receiver holds up one of the four and not
// the rest.
constexpr int kDeliverers = 4;
constexpr auto kFirstWait = 1s, kLongestWait = 60s;
// Both bounds concern ended jobs only and are applied by forgetOld(); jobs still to be delivered
// are limited by the settings instead.
constexpr auto kKeptFor = 1h;
constexpr std::size_t kMostKept = 10'000;
// A job's states as /v1/jobs and the job store name them, in the order of State.
constexpr std::string_view kStateNames[] = {"queued", "converting", "delivering", "delivered",
                                            "failed"};

// libcurl is set up once for the process, before any thread uses it.
struct CurlOnce {
    CurlOnce() { curl_global_init(CURL_GLOBAL_DEFAULT); }
} curlOnce;

// libcurl takes a returned count smaller than what it passed as a write error and fails the
// transfer, so the whole size is claimed although the receiver's text is thrown away.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// An empty name means there is nothing to remove: finish() clears the folder of an ended job, and
// the destructor still passes it here. Errors are ignored, so a folder that cannot be removed
// stops nothing.
void removeFolder(const std::string& folder) {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

}  // namespace

std::string signedHead(const std::string& timestamp, const std::string& job, int status,
                       const std::string& kind) {
    // At 1700000000, job abc converted gives "1700000000.abc.200.." with its kind empty, and the
    // same job turned away as busy gives "1700000000.abc.503.busy.". The closing dot parts the
    // head from the body that is hashed right after it.
    return timestamp + "." + job + "." + std::to_string(status) + "." + kind + ".";
}

std::string callbackSignature(const std::string& secret, const std::string& head,
                              const std::string& bodyFile, const std::string& body) {
    // The head goes in before the body, and a receiver must feed them in the same order to get the
    // same code.
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, QByteArray::fromStdString(secret));
    code.addData(QByteArray::fromStdString(head));
    if (bodyFile.empty()) {
        code.addData(QByteArray::fromStdString(body));
    } else {
        // The file is read through the device by the hash itself, so a large answer is not first
        // loaded into a string here. A failure throws, which attempt() turns into a failed try.
        QFile file(QString::fromStdString(bodyFile));
        if (!file.open(QIODevice::ReadOnly) || !code.addData(&file))
            throw Exception("cannot read the callback's body " + bodyFile);
    }
    return "sha256=" + code.result().toHex().toStdString();
}

CallbackJobs::CallbackJobs(CallbackSettings settings, Metrics& metrics, JobStore* store)
    : settings_(std::move(settings)), metrics_(metrics), store_(store) {
    // Started in the constructor's body, when all members exist, since each thread takes the mutex
    // and looks through the jobs at once.
    for (int n = 0; n < kDeliverers; ++n) deliverers_.emplace_back([this] { deliverDue(); });
}

CallbackJobs::~CallbackJobs() {
    {
        // Set under the lock so that a thread which has just seen it false is already waiting when
        // the notification comes; otherwise it could miss it and never be joined.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Read by the progress callback in attempt(), which ends a transfer under way; without it the
    // join below could last as long as the request's own timeout.
    abandon_ = true;
    changed_.notify_all();
    for (std::thread& deliverer : deliverers_) deliverer.join();
    // The delivery threads have been joined, so none of them changes the map any more and it is
    // read without the lock.
    for (auto& [id, job] : jobs_) {
        if (store_) {
            // What is promised stays for the next start; what is kept, nothing else, but where
            // other servers answer for it until it lapses.
            if (!job.over())
                say(LogLevel::Info,
                    "the callback of job " + id + " is left in the job store for the next start",
                    {{"job", QString::fromStdString(id)}});
            else if (!store_->shared())
                store_->remove(id);
            // With a store the folder is left alone here, since a job still to be delivered needs
            // its files at the next start.
            continue;
        }
        if (!job.over()) {
            say(LogLevel::Warning, "the callback of job " + id + " is dropped: the server stops",
                {{"job", QString::fromStdString(id)}});
            metrics_.calledBack("dropped");
        }
        removeFolder(job.folder);
    }
}

QString CallbackJobs::stateName(State state) {
    // The enum's value is the index, and takeUp() turns a name back into a State by the same
    // positions. A new state needs its name at the same place in the table, or saved records are
    // read as another state.
    const std::string_view name = kStateNames[static_cast<int>(state)];
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QJsonObject CallbackJobs::record(const Job& job) {
    QJsonArray headers;
    for (const std::string& header : job.headers) headers.append(QString::fromStdString(header));
    // Only the file's name is saved, as the folder may be elsewhere for whoever takes the job up;
    // takeUp() puts the store's folder in front again. The name is empty when the body is held
    // inline or not made yet.
    const std::string body =
        job.bodyFile.empty() ? "" : std::filesystem::path(job.bodyFile).filename().string();
    return {{"id", QString::fromStdString(job.id)},
            {"url", QString::fromStdString(job.target.url)},
            {"deck", QString::fromStdString(job.deckName)},
            {"created", QString::fromStdString(job.created)},
            {"state", stateName(job.state)},
            {"attempts", job.attempts},
            {"status", job.status},
            {"kind", QString::fromStdString(job.kind)},
            {"reason", QString::fromStdString(job.reason)},
            {"last_error", QString::fromStdString(job.lastError)},
            {"content_type", QString::fromStdString(job.contentType)},
            {"body", QString::fromStdString(body)},
            {"inline_body", QString::fromStdString(job.body)},
            {"headers", headers},
            {"converting", convert::toJson(job.deck)}};
}

// A failed write is logged and the job goes on from memory. add() calls the store directly
// instead, because there a failure has to reach its caller.
void CallbackJobs::save(const Job& job) const {
    if (!store_) return;
    try {
        store_->save(job.id, record(job));
    } catch (const Exception& error) {
        say(LogLevel::Warning, error.what(), {{"job", QString::fromStdString(job.id)}});
    }
}

std::vector<std::pair<std::string, convert::ConvertDeck>> CallbackJobs::takeUp() {
    std::vector<std::pair<std::string, convert::ConvertDeck>> again;
    if (!store_) return again;
    const auto now = std::chrono::steady_clock::now();
    // Held over the whole take-up, so the delivery threads first see these jobs when all of them
    // are in the map.
    const std::lock_guard lock(mutex_);
    for (const auto& [id, saved] : store_->takeUp()) {
        Job job;
        job.id = id;
        job.deckName = saved.value("deck").toString().toStdString();
        job.created = saved.value("created").toString().toStdString();
        job.attempts = saved.value("attempts").toInt();
        job.status = saved.value("status").toInt();
        job.kind = saved.value("kind").toString().toStdString();
        job.reason = saved.value("reason").toString().toStdString();
        job.lastError = saved.value("last_error").toString().toStdString();
        job.contentType = saved.value("content_type").toString().toStdString();
        job.body = saved.value("inline_body").toString().toStdString();
        job.folder = store_->folderOf(id);
        if (const QString body = saved.value("body").toString(); !body.isEmpty()) {
            job.bodyFile = job.folder + "/" + body.toStdString();
            std::error_code error;
            job.keptBytes = std::filesystem::file_size(job.bodyFile, error);
            // On an error file_size returns the largest value of its type, which would upset the
            // sum of kept bytes; a body that cannot be measured therefore counts as nothing.
            if (error) job.keptBytes = 0;
            // Added without a check against the bound: these answers are already held, and new
            // ones find that much less room in prepare().
            keptBytes_ += job.keptBytes;
        }
        for (const QJsonValue& header : saved.value("headers").toArray())
            job.headers.push_back(header.toString().toStdString());
        std::string why;
        // Whether the deck could be read matters only for a job that must be converted again; one
        // with its answer made, or already ended, is taken up either way.
        const bool converting = fromJson(saved.value("converting"), job.deck, why);
        // Its folder is where this server keeps it.
        job.deck.deck = job.folder + "/deck";
        job.deck.folder = job.folder + "/pictures";
        const std::string state = saved.value("state").toString().toStdString();
        job.target.url = saved.value("url").toString().toStdString();
        // Steady clock times mean nothing in another process and are not saved. A delivery gets
        // its full retry time anew and an ended job is kept for another hour, while the number of
        // attempts carries on, and with it the length of the waits.
        job.firstTry = job.due = job.ended = now;
        // A name of none of them is past the last.
        const auto was =
            static_cast<State>(std::find(std::begin(kStateNames), std::end(kStateNames), state) -
                               std::begin(kStateNames));
        // A job being delivered counts as such only if its content type was saved, the sign that
        // its body was made. The conversion itself is not saved, so without a body the answer can
        // only come from converting the deck again.
        if (was == State::Delivered || was == State::Failed ||
            (was == State::Delivering && !job.contentType.empty())) {
            job.state = was;
        } else if (converting) {
            // Converted again from its deck alone: what the last run wrote of it goes.
            std::error_code error;
            // The prefix takes in the pictures folder and whatever else is named after it; the
            // deck, stored under the name "deck", does not match and stays.
            for (const auto& entry : std::filesystem::directory_iterator(job.folder, error))
                if (entry.path().filename().string().starts_with("pictures"))
                    std::filesystem::remove_all(entry.path(), error);
            job.state = State::Queued;
            // The caller is to hand these over for conversion under the same id and report back
            // through handed() and ended(); until then the job sits in the map as queued.
            again.emplace_back(id, job.deck);
        } else {
            say(LogLevel::Warning, "job " + id + " left in the store cannot be read: " + why,
                {{"job", QString::fromStdString(id)}});
            store_->remove(id);
            continue;
        }
        say(LogLevel::Info, "job " + id + " is taken up from the job store, " + state,
            {{"job", QString::fromStdString(id)}});
        jobs_.emplace(id, std::move(job));
    }
    changed_.notify_all();
    return again;
}

std::string CallbackJobs::add(CallbackTarget target, std::string deckName, std::string folder,
                              convert::ConvertDeck& deck) {
    // Held to the end, so that two calls cannot both take the last free place between the count
    // and the insertion.
    const std::lock_guard lock(mutex_);
    forgetOld();
    // With the default of 64, a call that finds 64 jobs not yet ended gets an empty id. Nothing
    // has been moved by then, so the folder still belongs to the caller.
    if (static_cast<std::size_t>(pendingHeld()) >= settings_.most) return {};
    Job job;
    job.id = newRequestId();
    job.target = std::move(target);
    job.deckName = std::move(deckName);
    job.created = utcNow();
    job.folder = std::move(folder);
    if (store_) {
        // Kept before the 202 is sent: the deck in the job's folder, then its record.
        const std::string kept = store_->hold(job.id);
        std::error_code error;
        std::filesystem::rename(deck.deck, kept + "/deck", error);
        // The store on another file system than the uploads: copied there.
        if (error == std::errc::cross_device_link)
            std::filesystem::copy_file(deck.deck, kept + "/deck", error);
        // One check serves both ways of moving the deck, since a copy that succeeds clears the
        // error left by the rename.
        if (error) {
            store_->remove(job.id);
            throw Exception("cannot keep the deck of job " + job.id + ": " + error.message());
        }
        try {
            store_->keep(job.id, "deck");
        } catch (const Exception&) {
            store_->remove(job.id);
            throw;
        }
        // The deck is in the store by now, so the upload's folder can go, along with the original
        // that a copy leaves behind.
        removeFolder(job.folder);
        job.folder = kept;
        // The caller's deck is changed as well, because it is what gets converted next and its old
        // path no longer exists.
        deck.deck = kept + "/deck";
        deck.folder = kept + "/pictures";
    }
    job.deck = deck;
    const std::string id = job.id;
    try {
        if (store_) store_->save(id, record(job));
    } catch (const Exception&) {
        // Only the store's own save can throw in this block, so there is a store whenever this
        // runs. The job is not in the map yet, and removing it from the store leaves no record
        // without an owner.
        store_->remove(id);
        throw;
    }
    jobs_.emplace(id, std::move(job));
    return id;
}

void CallbackJobs::handed(const std::string& id, std::shared_ptr<const Conversion> conversion) {
    const std::lock_guard lock(mutex_);
    // An id that is not in the map is passed over without an error.
    if (const auto found = jobs_.find(id); found != jobs_.end())
        found->second.conversion = std::move(conversion);
}

void CallbackJobs::ended(const std::string& id, std::shared_ptr<Conversion> conversion) {
    // The pointer outlives the lock: other insertions do not move a map's elements, forgetOld()
    // erases only ended jobs, and the delivery threads leave a queued one alone.
    Job* ending = nullptr;
    {
        const std::lock_guard lock(mutex_);
        const auto found = jobs_.find(id);
        if (found == jobs_.end()) return;
        Job& job = found->second;
        ending = &job;
        job.conversion = conversion;
        if (!conversion) {
            // A withdrawn deck and one that waited too long both answer 503, told apart by the
            // kind, "stopped" or "busy". Any other failure takes its status and kind from the
            // failure itself.
            job.status = 503;
            job.kind = "stopped";
            job.reason = "it was withdrawn";
        } else if (conversion->failure) {
            job.status = conversion->waitedTooLong ? 503 : statusOfDeck(conversion->failure->kind);
            job.kind =
                conversion->waitedTooLong ? "busy" : failureKindName(conversion->failure->kind);
            job.reason = conversion->failure->reason;
        } else {
            // Kind and reason stay empty on success, which leaves out the error header in
            // attempt() and makes the kind empty in the signed head.
            job.status = 200;
        }
    }
    // Its answer made now, into its folder, while it is still queued and no delivery thread
    // takes it: with a store, what a later start delivers.
    std::string failed;
    try {
        if (store_) {
            prepare(*ending);
            if (!ending->bodyFile.empty())
                store_->keep(id, std::filesystem::path(ending->bodyFile).filename().string());
        }
    } catch (const Exception& error) {
        failed = error.what();
    }
    {
        const std::lock_guard lock(mutex_);
        Job& job = *ending;
        if (!failed.empty()) {
            job.status = 500;
            job.kind = "failed";
            job.reason = failed;
            // With no content type the body counts as not made, so prepare() on the delivery
            // thread makes an error body from the status, kind and reason set here. The file name
            // is cleared too, as a file would be sent in preference to that body.
            job.contentType.clear();
            job.bodyFile.clear();
        }
        // From here a delivery thread may take the job, so the state changes only after the answer
        // is settled. The first try is due at once, and the retry time runs from now.
        job.state = State::Delivering;
        job.firstTry = job.due = std::chrono::steady_clock::now();
        save(job);
    }
    // One thread is enough, because whichever wakes looks through the whole map again for the
    // earliest due job.
    changed_.notify_one();
}

void CallbackJobs::prepare(Job& job) const {
    // A content type marks a body already made, in ended() or by an earlier try or run, so calling
    // this before every try costs nothing and counts the bytes once.
    if (!job.contentType.empty()) return;
    makeBody(job);
    // What waits for delivery is bounded in bytes: an answer past the bound is not kept, and
    // its job answered with why.
    std::error_code error;
    const std::uint64_t bytes =
        job.bodyFile.empty() ? job.body.size() : std::filesystem::file_size(job.bodyFile, error);
    if (error) throw Exception("cannot read the callback's answer " + job.bodyFile);
    // The bytes are claimed before the sum is checked, so two threads cannot both be granted the
    // same last room. The claim is given back below when it does not fit.
    if (keptBytes_.fetch_add(bytes) + bytes <= settings_.keptBytes) {
        job.keptBytes = bytes;
        return;
    }
    keptBytes_ -= bytes;
    // Only the ZIP made for this callback is deleted; a video is the conversion's own file and is
    // left where it is.
    if (job.bodyFile == job.folder + "/answer.zip") std::filesystem::remove(job.bodyFile, error);
    // With a bound of 1000 bytes and 700 held, an answer of 400 gets 503 "busy", as it would fit
    // at another time, while one of 1200 gets 422 "limit-reached", as it would not fit even with
    // nothing else held.
    const bool never = bytes > settings_.keptBytes;
    job.status = never ? 422 : 503;
    job.kind = never ? "limit-reached" : "busy";
    job.reason = "its answer of " + std::to_string(bytes) + " bytes is more than " +
                 (never ? "the " : "what is left of the ") + std::to_string(settings_.keptBytes) +
                 " bytes of answers this server keeps for their callbacks";
    // The short error body replaces the answer and is not counted against the bound. The new
    // status and kind are also what attempt() signs and sends.
    job.body = errorBody(job.reason, job.kind);
    job.contentType = "application/json";
    job.bodyFile.clear();
    job.headers.clear();
}

void CallbackJobs::makeBody(Job& job) const {
    // Also the way for a withdrawn deck, which has no conversion to make an answer from.
    if (job.status != 200 || !job.conversion) {
        job.body = errorBody(job.reason, job.kind);
        job.contentType = "application/json";
        return;
    }
    // The video the client would have been sent, as it is, with its report and name.
    if (const auto& video = job.conversion->video) {
        video::VideoFormat format{};
        video::videoFormatNamed(job.conversion->job.options.video, format);
        job.bodyFile = job.conversion->job.folder + video::extensionOf(format);
        job.contentType = video::mediaTypeOf(format);
        job.headers = {"Content-Disposition: " + attachment(answerName(*video, job.deckName)),
                       "X-Vistrello-Report: " + reportHeader(*job.conversion, job.deckName)};
        return;
    }
    // The ZIP the client would have been sent, made once into the job's folder.
    const std::string path = job.folder + "/answer.zip";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wbe"),
                                                         std::fclose);
    if (!file) throw Exception("cannot make the callback's answer " + path);
    ZipStream zip(answerEntries(*job.conversion, job.deckName));
    char piece[64 * 1024];
    // Written piece by piece, so this loop holds 64 KiB of the archive at a time; a read of
    // nothing is its end.
    for (std::size_t got; (got = zip.read(piece, sizeof piece)) > 0;)
        if (std::fwrite(piece, 1, got, file.get()) != got)
            throw Exception("cannot write the callback's answer " + path);
    // The result of closing the file is not looked at, so the last buffered bytes are forced out
    // here, where a full disk can still be reported. prepare() then measures the complete file.
    if (std::fflush(file.get()) != 0) throw Exception("cannot write the callback's answer " + path);
    // Set only once the archive is whole. If a step above throws, the content type is still empty,
    // and a later try starts the file again from nothing.
    job.bodyFile = path;
    job.contentType = "application/zip";
}

CallbackJobs::Attempted CallbackJobs::attempt(const Job& job) const {
    // Looked up again: a name's address may have changed since the request, and is pinned for
    // this request to what was checked.
    CallbackTarget target;
    try {
        target = callbackTarget(job.target.url, settings_.allow);
    } catch (const Exception& refused) {
        // Status 0 with an error means that no answer was had from the receiver; deliverDue()
        // counts it as unreached and tries again like any other failure.
        return {0, refused.what()};
    }
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return {0, "cannot make a request"};
    std::string addresses;
    for (const IpAddress& address : target.addresses)
        addresses += (addresses.empty() ? "" : ",") +
                     (address.family == AF_INET6 ? "[" + address.text() + "]" : address.text());
    // This is libcurl's form for a fixed lookup, HOST:PORT:ADDRESS with further addresses after
    // commas. A host on port 443 with an IPv4 address A and an IPv6 address B gives
    // "HOST:443:A,[B]".
    const std::string pinned = target.host + ":" + std::to_string(target.port) + ":" + addresses;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> resolve(
        curl_slist_append(nullptr, pinned.c_str()), curl_slist_free_all);

    // Taken anew for each try, so every try has its own signature. The same string goes into the
    // signed head and the timestamp header, or the receiver could not work the signature out
    // again.
    const std::string timestamp =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
    std::string signature;
    try {
        signature =
            callbackSignature(settings_.secret, signedHead(timestamp, job.id, job.status, job.kind),
                              job.bodyFile, job.body);
    } catch (const Exception& error) {
        return {0, error.what()};
    }
    // The job, status and timestamp headers, with the error header below, give the receiver the
    // parts of the signed head. The bare "Expect:" keeps libcurl from asking for a 100 Continue
    // before it sends a larger body.
    std::vector<std::string> lines{"Content-Type: " + job.contentType,
                                   "X-Vistrello-Job: " + job.id,
                                   "X-Vistrello-Status: " + std::to_string(job.status),
                                   "X-Vistrello-Timestamp: " + timestamp,
                                   "X-Vistrello-Signature: " + signature,
                                   "User-Agent: vistrello-server",
                                   "Expect:"};
    if (!job.kind.empty()) lines.push_back("X-Vistrello-Error: " + job.kind);
    lines.insert(lines.end(), job.headers.begin(), job.headers.end());
    curl_slist* headers = nullptr;
    for (const std::string& line : lines) headers = curl_slist_append(headers, line.c_str());
    // libcurl keeps only the pointer to a header list, so the list has to live until the request
    // has been performed.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> heldHeaders(headers, curl_slist_free_all);

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> body(nullptr, std::fclose);
    CURL* request = curl.get();
    curl_easy_setopt(request, CURLOPT_URL, target.url.c_str());
    // An address is called as it is (an IPv4-mapped one was checked as the IPv4 it maps).
    if (!target.literal) curl_easy_setopt(request, CURLOPT_RESOLVE, resolve.get());
    curl_easy_setopt(request, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect would lead to a target that callbackTarget() has not checked. It is not followed,
    // and its 3xx status counts as a refusal below.
    curl_easy_setopt(request, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(request, CURLOPT_PROXY, "");  // a proxy would call what was not checked
    // Keeps libcurl from using signals for its timeouts, which do not go together with several
    // threads.
    curl_easy_setopt(request, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(request, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(request, CURLOPT_TIMEOUT, 300L);
    // A transfer that stays under 1024 bytes a second for 20 seconds is given up, well before the
    // 300 seconds allowed for the whole request.
    curl_easy_setopt(request, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(request, CURLOPT_LOW_SPEED_TIME, 20L);
    curl_easy_setopt(request, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(request, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(request, CURLOPT_POST, 1L);
    // Progress is off by default, and the callback set below is called only when it is on.
    curl_easy_setopt(request, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(request, CURLOPT_XFERINFODATA, &abandon_);
    // A result other than 0 makes libcurl abort the request. The plus sign turns the lambda into a
    // plain function pointer, which a function with variable arguments such as curl_easy_setopt
    // needs.
    curl_easy_setopt(
        request, CURLOPT_XFERINFOFUNCTION,
        +[](void* abandon, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
            return *static_cast<const std::atomic<bool>*>(abandon) ? 1 : 0;
        });
    if (job.bodyFile.empty()) {
        // The size is given because the body may hold zero bytes, at which libcurl would otherwise
        // stop. The data is not copied, so the job's body must not change until the request is
        // over.
        curl_easy_setopt(request, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(job.body.size()));
        curl_easy_setopt(request, CURLOPT_POSTFIELDS, job.body.data());
    } else {
        body.reset(std::fopen(job.bodyFile.c_str(), "rbe"));
        std::error_code error;
        const auto size = std::filesystem::file_size(job.bodyFile, error);
        if (!body || error) return {0, "cannot read the callback's body"};
        // With no read function set, libcurl reads from this FILE itself. The size set next lets
        // it announce the length instead of sending the body in chunks.
        curl_easy_setopt(request, CURLOPT_READDATA, body.get());
        curl_easy_setopt(request, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    }
    const CURLcode sent = curl_easy_perform(request);
    if (sent != CURLE_OK) return {0, curl_easy_strerror(sent)};
    long status = 0;
    curl_easy_getinfo(request, CURLINFO_RESPONSE_CODE, &status);
    // Any 2xx takes the delivery, so 204 is as good as 200, while 301 or 404 is a refusal that is
    // tried again.
    if (status < 200 || status > 299)
        return {status, "the receiver answered " + std::to_string(status)};
    return {status, {}};
}

void CallbackJobs::deliverDue() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The job due first, of those no other thread has.
        Job* due = nullptr;
        for (auto& [id, job] : jobs_)
            if (job.state == State::Delivering && !job.inFlight && (!due || job.due < due->due))
                due = &job;
        if (!due) {
            // Waits without a condition of its own: after any wake-up, even one without cause, the
            // loop checks stopping_ and looks through the jobs again.
            changed_.wait(lock);
            continue;
        }
        if (due->due > std::chrono::steady_clock::now()) {
            // An earlier job may become due in the meantime; its notification ends this wait and
            // the search starts over.
            changed_.wait_until(lock, due->due);
            continue;
        }
        Job& job = *due;
        // Set before the lock is let go, so no other thread picks the job. The reference stays
        // good meanwhile, as the job's state keeps forgetOld() from erasing it.
        job.inFlight = true;
        ++job.attempts;
        lock.unlock();
        // One whose hold lapsed (this server stood still) is delivered by the one that took
        // it up.
        if (store_ && !store_->ours(job.id)) {
            lock.lock();
            say(LogLevel::Warning, "job " + job.id + " was taken up by another server",
                {{"job", QString::fromStdString(job.id)}});
            removeFolder(job.folder);
            keptBytes_ -= job.keptBytes;
            // Dropped from memory only: the record in the store is not touched, as it now belongs
            // to the server that took the job up.
            jobs_.erase(job.id);
            continue;
        }
        Attempted tried;
        try {
            // Without a store this is where the answer is first made; with one, ended() has
            // normally done it and this returns at once. An exception counts as a failed try with
            // no status.
            prepare(job);  // only this thread touches its body now
            tried = attempt(job);
        } catch (const Exception& error) {
            tried.error = error.what();
        }
        lock.lock();
        job.inFlight = false;
        const auto now = std::chrono::steady_clock::now();
        metrics_.callbackAttempt(tried.error.empty() ? "delivered"
                                 : tried.status > 0  ? "refused"
                                                     : "unreached");
        QJsonObject fields{{"job", QString::fromStdString(job.id)}, {"attempt", job.attempts}};
        if (tried.status > 0) fields.insert("status", static_cast<int>(tried.status));
        if (tried.error.empty()) {
            say(LogLevel::Info,
                "the callback of job " + job.id + " is delivered at try " +
                    std::to_string(job.attempts),
                fields);
            finish(job, State::Delivered);
            continue;
        }
        fields.insert("error", QString::fromStdString(tried.error));
        job.lastError = tried.error;
        // The wait doubles from 1 s: 1, 2, 4, 8, 16, 32, then 64 cut to 60 from the seventh try
        // on. Capping the shift at 6 keeps it from overflowing however many tries there are.
        const auto wait = std::min<std::chrono::steady_clock::duration>(
            kFirstWait * (1 << std::min(job.attempts - 1, 6)), kLongestWait);
        // A server that stops leaves what it could not deliver in the store.
        if (stopping_ && store_) {
            save(job);
            continue;
        }
        // Dropped already when the next try would fall outside the retry time. With the default
        // 600 s and tries that take no time, the 15th comes at 543 s; the next would be at 603 s,
        // so the job ends after 15 tries.
        if (stopping_ || now + wait - job.firstTry > settings_.retry) {
            say(LogLevel::Warning,
                "the callback of job " + job.id + " is dropped after " +
                    std::to_string(job.attempts) + " tries: " + tried.error,
                fields);
            finish(job, State::Failed);
            continue;
        }
        const auto next = std::chrono::duration<double>(wait).count();
        fields.insert("next_try_seconds", next);
        char in[32];
        std::snprintf(in, sizeof in, "%.0f s", next);
        say(LogLevel::Warning,
            "the callback of job " + job.id + " failed at try " + std::to_string(job.attempts) +
                ": " + tried.error + "; tried again in " + in,
            fields);
        // Nobody needs to be notified: this thread goes round the loop, finds the new time and
        // waits for it if nothing is due sooner.
        job.due = now + wait;
        save(job);
    }
}

// Called with the lock held. The job stays in the map, without its answer, so that describe() can
// still tell how it ended.
void CallbackJobs::finish(Job& job, State state) {
    job.state = state;
    job.ended = std::chrono::steady_clock::now();
    metrics_.calledBack(state == State::Delivered ? "delivered" : "dropped");
    // What it held goes now; what it was stays to be asked about.
    if (store_) {
        store_->empty(job.id);
        save(job);
    } else {
        removeFolder(job.folder);
        job.folder.clear();
    }
    // Gives up this job's share of the conversion, whose results may be large; describe() shows no
    // video progress from then on.
    job.conversion.reset();
    job.body.clear();
    job.bodyFile.clear();
    job.headers.clear();
    // The job's own count is set to zero in the same step, so its bytes are given back to the
    // bound only once.
    keptBytes_ -= std::exchange(job.keptBytes, 0);
}

// Called with the lock held, and only from add(). An ended job can therefore be asked about for
// longer than an hour if no new one arrives.
void CallbackJobs::forgetOld() {
    const auto now = std::chrono::steady_clock::now();
    std::size_t ended = 0;
    for (auto each = jobs_.begin(); each != jobs_.end();) {
        const bool over = each->second.over();
        if (over && now - each->second.ended > kKeptFor) {
            if (store_) store_->remove(each->first);
            each = jobs_.erase(each);
            continue;
        }
        ended += over;
        ++each;
    }
    // Past the most kept, the oldest ended ones go first.
    while (ended > kMostKept) {
        auto oldest = jobs_.end();
        for (auto each = jobs_.begin(); each != jobs_.end(); ++each)
            if (each->second.over() &&
                (oldest == jobs_.end() || each->second.ended < oldest->second.ended))
                oldest = each;
        if (store_) store_->remove(oldest->first);
        jobs_.erase(oldest);
        --ended;
    }
}

std::optional<std::string> CallbackJobs::describe(const std::string& id) const {
    QJsonObject out;
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = jobs_.find(id); found != jobs_.end()) {
            const Job& job = found->second;
            out = described(record(job));
            // Converting is worked out here and never set as a job's own state, so the record in
            // the store says "queued" until the deck has ended.
            if (job.state == State::Queued && job.conversion && job.conversion->atWork)
                out.insert("state", stateName(State::Converting));
            // A video: how far its recording has got of the show's length, once it is
            // recorded.
            if (job.conversion && !job.conversion->job.options.video.empty() &&
                job.conversion->expectedSeconds >= 0)
                out.insert("video",
                           QJsonObject{{"seconds", job.conversion->recordedSeconds.load()},
                                       {"expected", job.conversion->expectedSeconds.load()}});
        }
    }
    // Another server's, in a store they share, as it was last saved.
    if (out.isEmpty() && store_ && store_->shared()) try {
            // Asked after the lock is released, so a slow store does not hold up deliveries. A
            // store that fails is logged, and the caller gets the same nothing as for an unknown
            // id.
            if (const auto saved = store_->recordOf(id)) out = described(*saved);
        } catch (const Exception& error) {
            say(LogLevel::Warning, error.what(), {{"job", QString::fromStdString(id)}});
        }
    if (out.isEmpty()) return std::nullopt;
    return QJsonDocument(out).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

// Works on the saved form, so a job held here and one read from a shared store are told alike. The
// URL, body and headers are left out of what the client sees.
QJsonObject CallbackJobs::described(const QJsonObject& record) {
    QJsonObject out;
    for (const char* field : {"id", "state", "deck", "created", "attempts"})
        out.insert(field, record.value(field));
    // Zero is a job whose deck has not ended, so no status is shown for it yet.
    if (record.value("status").toInt() != 0) out.insert("status", record.value("status"));
    if (!record.value("kind").toString().isEmpty()) {
        out.insert("kind", record.value("kind"));
        out.insert("error", record.value("reason"));
    }
    // A job delivered at its third try still has the error of its second in the record; it is
    // shown only while the job is not delivered.
    if (!record.value("last_error").toString().isEmpty() &&
        record.value("state") != stateName(State::Delivered))
        out.insert("delivery_error", record.value("last_error"));
    return out;
}

int CallbackJobs::pending() const {
    // Returns before the lock is taken, because unconverted() takes it itself and this mutex
    // cannot be locked twice by one thread.
    if (store_) return unconverted();
    const std::lock_guard lock(mutex_);
    return pendingHeld();
}

// Expects the caller to hold the lock, as add() and pending() do; it also counts jobs whose
// delivery is under way.
int CallbackJobs::pendingHeld() const {
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(),
                                          [](const auto& each) { return !each.second.over(); }));
}

int CallbackJobs::unconverted() const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [](const auto& each) {
        // Takes in decks being converted right now, as their jobs stay queued until ended() has
        // made the answer.
        return each.second.state == State::Queued;
    }));
}

}  // namespace vistrello::server
