/*
 * Keeps jobs in Redis, each a hash beside a set of all ids, while their files are worked on in a
 * local folder. The constructor sets a lease under a fresh server name and starts the thread that
 * renews it. Writes of a record or file run a script that checks the owner, and takeUp claims jobs
 * whose owner has no lease left, then writes their files back to disk. Every command passes
 * through command(), which one mutex guards, so the renewing thread and the callers share a single
 * connection.
 */
#include "RedisJobStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Exceptions.h"
#include "ServerLog.h"

namespace vistrello::server {

namespace fs = std::filesystem;

namespace {

const char* const kPasswordVariable = "VISTRELLO_JOB_STORE_PASSWORD";
const QByteArray kJobs = "vistrello:jobs";  // the ids of every job kept
// A key under this prefix exists only as long as its server's lease runs. Its value means nothing:
// the claim asks only whether it exists.
const QByteArray kLeasePrefix = "vistrello:server:";
// Sets a job's files apart from its other fields, so that a file named "owner" or "record" cannot
// overwrite them.
const QByteArray kFilePrefix = "file:";

QByteArray jobKey(const std::string& id) {
    return "vistrello:job:" + QByteArray::fromStdString(id);
}

// A field of a job, set only by the server that holds it, which it then is: false when
// another holds it now.
const QByteArray kPut = R"(
local owner = redis.call('HGET', KEYS[1], 'owner')
if owner and owner ~= ARGV[3] then return 0 end
redis.call('HSET', KEYS[1], ARGV[1], ARGV[2], 'owner', ARGV[3])
redis.call('SADD', KEYS[2], ARGV[4])
return 1)";

// A job whose server's lease lapsed is this server's now; one that is gone leaves the list.
const QByteArray kClaim = R"(
local owner = redis.call('HGET', KEYS[1], 'owner')
if not owner then
  redis.call('SREM', KEYS[2], ARGV[2])
  return 0
end
if owner == ARGV[1] or redis.call('EXISTS', ARGV[3] .. owner) == 1 then return 0 end
redis.call('HSET', KEYS[1], 'owner', ARGV[1])
return 1)";

// What a job's file may be named: a name of its folder, no path.
bool isFileName(const std::string& name) {
    // The name is joined to a folder with a slash, so "deck.zip" passes while "../deck.zip" and an
    // empty name do not.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::optional<RedisAddress> redisAddress(const std::string& text) {
    static const QRegularExpression form(
        R"(^redis://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(?::(\d{1,5}))?/?$)");
    const auto match = form.match(QString::fromStdString(text));
    if (!match.hasMatch()) return std::nullopt;
    RedisAddress address;
    address.host = match.captured(1).remove('[').remove(']').toStdString();
    if (match.hasCaptured(2)) address.port = match.captured(2).toInt();
    // Five digits pass the form, so 70000 gets this far and is refused here, as 0 is.
    if (address.port < 1 || address.port > 65535) return std::nullopt;
    return address;
}

bool RedisJobStore::names(const std::string& text) { return text.starts_with("redis://"); }

RedisJobStore::RedisJobStore(const std::string& address, std::string folder)
    : address_(address), folder_(std::move(folder)) {
    const auto where = redisAddress(address);
    if (!where)
        throw Exception("invalid job store '" + address + "': it is a folder or redis://HOST:PORT");
    host_ = where->host;
    port_ = where->port;
    // A password, where the store asks for one, comes from the environment as a secret does;
    // no converter or office started later inherits it.
    if (const char* password = std::getenv(kPasswordVariable)) password_ = password;
    ::unsetenv(kPasswordVariable);
    std::error_code error;
    fs::create_directories(folder_, error);
    if (error || ::chmod(folder_.c_str(), 0700) != 0)
        throw Exception("cannot make the job store's folder " + folder_ + ": " +
                        (error ? error.message() : std::string(std::strerror(errno))));
    // The name is new at each start, so a restarted server does not own the jobs of its earlier
    // run: it claims them in takeUp like any other server.
    server_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    // This first command also connects, so an unreachable store throws here, before there is a
    // thread to join. The lease must stand before a job is saved, or another server could claim
    // that job at once. PX counts milliseconds: 15 seconds are sent as 15000.
    command({"SET", kLeasePrefix + server_, "1", "PX",
             QByteArray::number(std::chrono::milliseconds(kLease).count())});
    // Started last: the thread uses the members set above, and an exception after this point would
    // destroy a thread still running.
    renewer_ = std::thread([this] { renew(); });
}

RedisJobStore::~RedisJobStore() {
    {
        // The flag changes under the mutex the renewer waits with, so the wake-up cannot fall
        // between its look at the flag and its sleep.
        const std::lock_guard lock(renewing_);
        stopping_ = true;
    }
    stop_.notify_all();
    // The renewer has to end before the lease is deleted, or a renewal under way could put it
    // back.
    renewer_.join();
    try {
        command({"DEL", kLeasePrefix + server_});
    } catch (const Exception&) {
        // It lapses on its own.
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

// Called by command() with the connection's mutex held. On failure it leaves no context, so that
// the next command connects anew.
void RedisJobStore::connect() {
    // Two seconds to connect, then five for each answer, so that a silent store cannot hold the
    // mutex without end.
    const timeval connecting{2, 0}, answering{5, 0};
    context_.reset(redisConnectWithTimeout(host_.c_str(), port_, connecting));
    if (!context_ || context_->err) {
        // The text lies inside the context, so it is copied before the context is freed.
        const std::string why = context_ ? context_->errstr : "out of memory";
        context_.reset();
        throw Exception("the job store " + address_ + " cannot be reached: " + why);
    }
    redisSetTimeout(context_.get(), answering);
    if (!password_.empty()) {
        const char* arguments[] = {"AUTH", password_.c_str()};
        const std::size_t lengths[] = {4, password_.size()};
        // Sent directly, not through command(), which already holds the mutex and would wait on
        // itself.
        Reply reply(
            static_cast<redisReply*>(redisCommandArgv(context_.get(), 2, arguments, lengths)),
            freeReplyObject);
        if (!reply || reply->type == REDIS_REPLY_ERROR) {
            // A connection that has not given its password is dropped, or the next command would
            // find it and use it.
            context_.reset();
            throw Exception("the job store " + address_ + " refused its password");
        }
    }
}

// Lengths go with the arguments, so a file's bytes may hold zeros. The pointers reach into the
// caller's byte arrays, which must stay unchanged until the reply is there.
RedisJobStore::Reply RedisJobStore::command(const std::vector<QByteArray>& arguments) {
    std::vector<const char*> texts;
    std::vector<std::size_t> lengths;
    for (const QByteArray& argument : arguments) {
        texts.push_back(argument.constData());
        lengths.push_back(static_cast<std::size_t>(argument.size()));
    }
    // Held from the request to its reply, reconnecting included: two threads on one context would
    // mix up their replies.
    const std::lock_guard lock(mutex_);
    // A connection that was lost is made again, once.
    for (int tries = 0;; ++tries) {
        if (!context_) connect();
        Reply reply(
            static_cast<redisReply*>(redisCommandArgv(
                context_.get(), static_cast<int>(texts.size()), texts.data(), lengths.data())),
            freeReplyObject);
        // No reply means the connection broke, and hiredis cannot use such a context again. The
        // first time round the loop connects anew; the second time the failure is thrown.
        if (!reply) {
            const std::string why = context_->errstr;
            context_.reset();
            if (tries == 0) continue;
            throw Exception("the job store " + address_ + " cannot be reached: " + why);
        }
        // An error reply leaves the connection usable, so it is kept and nothing is retried. Only
        // the command's name goes into the message, not its arguments, which may be a whole file.
        if (reply->type == REDIS_REPLY_ERROR)
            throw Exception("the job store " + address_ + " refused " +
                            arguments.front().toStdString() + ": " +
                            std::string(reply->str, reply->len));
        return reply;
    }
}

void RedisJobStore::renew() {
    std::unique_lock lock(renewing_);
    // The wait gives false when five seconds pass and true once stopping is asked. With a lease of
    // 15 seconds, the turns at about 5 and 10 seconds can fail before it lapses.
    while (!stop_.wait_for(lock, kRenewEvery, [this] { return stopping_; })) {
        // Released while the store is asked, so that the destructor can set its flag without
        // waiting for the network.
        lock.unlock();
        try {
            // A plain SET also brings back a lease that has lapsed. Jobs claimed by another server
            // meanwhile stay with it.
            command({"SET", kLeasePrefix + server_, "1", "PX",
                     QByteArray::number(std::chrono::milliseconds(kLease).count())});
        } catch (const Exception&) {
            // Tried again at the next turn; past the lease, another server takes the jobs up.
        }
        lock.lock();
    }
}

// Touches the disk alone: the store learns of the job at its first keep or save. An existing
// folder makes mkdir fail, so an id cannot be held twice.
std::string RedisJobStore::hold(const std::string& id) {
    const std::string folder = folderOf(id);
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw Exception("cannot keep job " + id + " in " + folder_ + ": " + std::strerror(errno));
    return folder;
}

void RedisJobStore::keep(const std::string& id, const std::string& name) {
    QFile file(QString::fromStdString(folderOf(id) + "/" + name));
    // The name is checked first, so a path out of the folder is never opened.
    if (!isFileName(name) || !file.open(QIODevice::ReadOnly))
        throw Exception("cannot keep " + name + " of job " + id + ": it cannot be read");
    const QByteArray bytes = file.readAll();
    // "2" says how many keys follow, the job's hash and the list; the rest are the script's ARGV 1
    // to 4: field, value, server, id. Value, owner and list entry thus change in one step.
    const Reply put = command({"EVAL", kPut, "2", jobKey(id), kJobs,
                               kFilePrefix + QByteArray::fromStdString(name), bytes, server_,
                               QByteArray::fromStdString(id)});
    if (put->integer != 1) throw Exception("job " + id + " is another server's now");
}

// A job counts as whole only with its record: files kept without one are dropped by takeUp.
void RedisJobStore::save(const std::string& id, const QJsonObject& record) {
    const Reply put = command({"EVAL", kPut, "2", jobKey(id), kJobs, "record",
                               QJsonDocument(record).toJson(QJsonDocument::Compact), server_,
                               QByteArray::fromStdString(id)});
    if (put->integer != 1) throw Exception("job " + id + " is another server's now");
}

// Can be called again and again: a job this server already owns is not claimed anew, so only newly
// claimed ones are returned.
std::vector<std::pair<std::string, QJsonObject>> RedisJobStore::takeUp() {
    std::vector<std::pair<std::string, QJsonObject>> left;
    const Reply ids = command({"SMEMBERS", kJobs});
    for (std::size_t n = 0; n < ids->elements; ++n) {
        const std::string id(ids->element[n]->str, ids->element[n]->len);
        // The id becomes a folder's name, and that folder is removed below, so only 32 lowercase
        // hex digits are let through.
        if (id.size() != 32 || id.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        // Redis runs a script whole. Of two servers asking at once, the first becomes the owner,
        // and the second finds an owner with a lease and gets 0.
        const Reply claimed = command({"EVAL", kClaim, "2", jobKey(id), kJobs, server_,
                                       QByteArray::fromStdString(id), kLeasePrefix});
        if (claimed->integer != 1) continue;
        const Reply fields = command({"HGETALL", jobKey(id)});
        QJsonObject record;
        bool whole = false;
        // A folder left from an earlier hold of the same job would make hold() throw.
        fs::remove_all(folderOf(id));
        hold(id);
        // HGETALL answers one flat list, field then value, hence the steps of two.
        for (std::size_t f = 0; f + 1 < fields->elements; f += 2) {
            const std::string field(fields->element[f]->str, fields->element[f]->len);
            const QByteArray value(fields->element[f + 1]->str,
                                   static_cast<qsizetype>(fields->element[f + 1]->len));
            if (field == "record") {
                const QJsonDocument document = QJsonDocument::fromJson(value);
                whole = document.isObject();
                record = document.object();
            } else if (field.starts_with(kFilePrefix.toStdString())) {
                const std::string name = field.substr(kFilePrefix.size());
                QFile file(QString::fromStdString(folderOf(id) + "/" + name));
                // QFile buffers what is written, so a full disk may show only at the flush.
                if (!isFileName(name) || !file.open(QIODevice::WriteOnly) ||
                    file.write(value) != value.size() || !file.flush())
                    throw Exception("cannot take up job " + id + ": its " + name +
                                    " cannot be written in " + folder_);
            }
        }
        // One that died before its record was whole had no 202: nothing was promised.
        if (!whole) {
            remove(id);
            continue;
        }
        left.emplace_back(id, record);
    }
    return left;
}

// Drops the files here and in the store but keeps the job's folder and its record. The id stays
// listed after the record has lapsed, until a claim finds no owner and takes it out.
void RedisJobStore::empty(const std::string& id) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folderOf(id), ignored))
        fs::remove_all(entry.path(), ignored);
    try {
        // Asks for the field names alone, so that no file's bytes are fetched just to be deleted.
        const Reply fields = command({"HKEYS", jobKey(id)});
        std::vector<QByteArray> files{"HDEL", jobKey(id)};
        for (std::size_t n = 0; n < fields->elements; ++n) {
            const QByteArray field(fields->element[n]->str,
                                   static_cast<qsizetype>(fields->element[n]->len));
            if (field.startsWith(kFilePrefix)) files.push_back(field);
        }
        // The list starts with two entries, the command and the key. HDEL without a field is an
        // error, which would skip the expiry below.
        if (files.size() > 2) command(files);
        // What it was stays to be asked about, for a while, whichever server lives.
        command({"EXPIRE", jobKey(id), QByteArray::number(static_cast<qint64>(kKeptFor.count()))});
    } catch (const Exception& error) {
        say(LogLevel::Warning, error.what(), {{"job", QString::fromStdString(id)}});
    }
}

void RedisJobStore::remove(const std::string& id) {
    std::error_code ignored;
    fs::remove_all(folderOf(id), ignored);
    try {
        // The hash goes first: if the second command fails, the id left in the list leads nowhere
        // and the next claim drops it. The other way round, a hash could remain that no takeUp
        // finds.
        command({"DEL", jobKey(id)});
        command({"SREM", kJobs, QByteArray::fromStdString(id)});
    } catch (const Exception& error) {
        // Its record lapses on its own once it is over; a job not over is taken up again.
        say(LogLevel::Warning, error.what(), {{"job", QString::fromStdString(id)}});
    }
}

// Asks the store itself, so it answers for jobs of other servers too. Nothing means no readable
// record; a store out of reach throws instead.
std::optional<QJsonObject> RedisJobStore::recordOf(const std::string& id) {
    const Reply record = command({"HGET", jobKey(id), "record"});
    if (record->type != REDIS_REPLY_STRING) return std::nullopt;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(record->str, static_cast<qsizetype>(record->len)));
    if (!document.isObject()) return std::nullopt;
    return document.object();
}

bool RedisJobStore::ours(const std::string& id) {
    try {
        const Reply owner = command({"HGET", jobKey(id), "owner"});
        // Only another server's name makes this false: a job without an owner, its hash lapsed or
        // removed, still counts as ours.
        return owner->type != REDIS_REPLY_STRING ||
               QByteArray(owner->str, static_cast<qsizetype>(owner->len)) == server_;
    } catch (const Exception&) {
        // A store out of reach takes no job away: it is delivered rather than lost.
        return true;
    }
}

}  // namespace vistrello::server
