#pragma once

// The job store in a Redis server that the servers of a service share. A job is a hash
// (its record, its kept files, the server that holds it); a server holds its jobs by a lease
// it renews, and the jobs of a server whose lease lapsed are taken up by the next that looks,
// each by one alone. Its files are worked on in a folder of this machine.

#include <hiredis/hiredis.h>

#include <QByteArray>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "JobStore.h"

namespace vistrello::server {

// Where a Redis server is: "redis://HOST:PORT" (HOST a name, an IPv4 address or an IPv6 one in
// brackets; PORT 6379 if none is said); none when `text` is not that.
struct RedisAddress {
    std::string host;
    int port = 6379;
};
std::optional<RedisAddress> redisAddress(const std::string& text);

class RedisJobStore : public JobStore {
public:
    // How long a server holds its jobs without renewing, and how often it renews.
    static constexpr std::chrono::seconds kLease{15};
    static constexpr std::chrono::seconds kRenewEvery{5};
    // An ended job's record stays this long, whoever held it.
    static constexpr std::chrono::seconds kKeptFor{3600};

    // The store at `address`, its files worked on in `folder`; throws Exception when the
    // address is not one or the server cannot be reached.
    RedisJobStore(const std::string& address, std::string folder);
    // Its jobs are left in the store, and its lease let go: the next server takes them up at
    // once.
    ~RedisJobStore() override;
    RedisJobStore(const RedisJobStore&) = delete;
    RedisJobStore& operator=(const RedisJobStore&) = delete;

    std::string hold(const std::string& id) override;
    void keep(const std::string& id, const std::string& name) override;
    void save(const std::string& id, const QJsonObject& record) override;
    std::vector<std::pair<std::string, QJsonObject>> takeUp() override;
    void empty(const std::string& id) override;
    void remove(const std::string& id) override;
    std::string folderOf(const std::string& id) const override { return folder_ + "/" + id; }
    bool shared() const override { return true; }
    std::optional<QJsonObject> recordOf(const std::string& id) override;
    bool ours(const std::string& id) override;

    // Whether `text` names a Redis store rather than a folder.
    static bool names(const std::string& text);

private:
    using Reply = std::unique_ptr<redisReply, void (*)(void*)>;
    // One command, on a connection made again if it was lost; throws Exception when it fails.
    Reply command(const std::vector<QByteArray>& arguments);
    void connect();
    void renew();  // the lease's thread

    std::string address_, host_, password_;
    int port_ = 0;
    std::string folder_;
    QByteArray server_;  // this server's name in the store
    std::mutex mutex_;   // the connection's
    std::unique_ptr<redisContext, void (*)(redisContext*)> context_{nullptr, redisFree};
    std::mutex renewing_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread renewer_;
};

}  // namespace vistrello::server
