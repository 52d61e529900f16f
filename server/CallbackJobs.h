#pragma once

// Decks answered to a callback: each job from its deck handed over to its answer delivered to
// the client's URL, signed, and tried again with longer waits for a bounded time. Jobs are kept
// in the job store until they are delivered or dropped, and forgotten an hour after they end.

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CallbackTarget.h"
#include "ConversionQueue.h"
#include "JobStore.h"
#include "Metrics.h"

namespace vistrello::server {

struct CallbackSettings {
    std::string secret;  // what each delivery is signed with
    CallbackAllowList allow;
    std::chrono::seconds retry{600};       // how long a delivery is tried for
    std::size_t most = 64;                 // jobs not yet ended that it holds
    std::uint64_t keptBytes = 1ull << 30;  // of their answers waiting to be delivered
};

// What a delivery's signature covers before its body, so that none can be replayed as
// another job's, another status or later: "TIMESTAMP.JOB.STATUS.KIND." (KIND empty when the
// deck was converted). None of the four holds a dot.
std::string signedHead(const std::string& timestamp, const std::string& job, int status,
                       const std::string& kind);
// What a callback's receiver checks: "sha256=" and the hex HMAC-SHA256 under the secret of
// `head` and then the body (`bodyFile`'s content, or else `body`).
std::string callbackSignature(const std::string& secret, const std::string& head,
                              const std::string& bodyFile, const std::string& body);

class CallbackJobs {
public:
    // With a `store`, each job is kept there from before its 202 until it is delivered or
    // dropped, and the jobs a server left are taken up by the next; without one, they live in
    // this process alone.
    CallbackJobs(CallbackSettings settings, Metrics& metrics, JobStore* store = nullptr);
    // What is not delivered yet is left in the store for the next start, or else dropped, and
    // said so.
    ~CallbackJobs();
    CallbackJobs(const CallbackJobs&) = delete;
    CallbackJobs& operator=(const CallbackJobs&) = delete;

    const CallbackAllowList& allowList() const { return settings_.allow; }
    // Whether every server of the service knows its jobs: they share their store.
    bool shared() const { return store_ && store_->shared(); }

    // A new job for `deck`, which the client named `deckName`, answered to `target`; `folder`
    // (its deck, its pictures) is the job's from now on, moved into the store if there is one
    // (and `deck` told where). Empty when it holds as many as it may; throws Exception when it
    // cannot be kept.
    std::string add(CallbackTarget target, std::string deckName, std::string folder,
                    convert::ConvertDeck& deck);
    // The jobs a server left in the store, taken up: those delivered or to be delivered are
    // this one's now; those whose decks were not converted are returned, to be handed over.
    std::vector<std::pair<std::string, convert::ConvertDeck>> takeUp();
    // Its deck was handed over as `conversion`.
    void handed(const std::string& id, std::shared_ptr<const Conversion> conversion);
    // Its deck ended as `conversion` (none: it was withdrawn): the answer is delivered.
    void ended(const std::string& id, std::shared_ptr<Conversion> conversion);

    // The job as JSON, {"id","state",...}; none when there is no such job.
    std::optional<std::string> describe(const std::string& id) const;
    // Jobs the server is to wait for before it stops: with a store, those whose decks are
    // not converted yet (the rest wait in the store); without, every one not delivered and not
    // dropped.
    int pending() const;

private:
    enum class State { Queued, Converting, Delivering, Delivered, Failed };
    struct Job {
        std::string id;
        CallbackTarget target;
        std::string deckName;
        std::string folder;
        std::string created;  // UTC
        std::shared_ptr<const Conversion> conversion;
        State state = State::Queued;
        bool inFlight = false;  // a delivery thread has it
        int attempts = 0;
        std::string lastError;
        int status = 0;  // the answer's, once the deck ended
        std::string kind, reason;
        std::string body, bodyFile, contentType;  // what is delivered
        std::vector<std::string> headers;         // and what is said of it
        std::uint64_t keptBytes = 0;              // of the answers' bound it takes
        std::chrono::steady_clock::time_point firstTry, due, ended;
        convert::ConvertDeck deck;  // what is converted, kept to be converted again
        // Delivered or dropped: nothing more is done for it.
        bool over() const { return state == State::Delivered || state == State::Failed; }
    };

    static QString stateName(State state);
    void deliverDue();  // a delivery thread
    // One delivery of `job` (not under the lock): the receiver's status (0: no answer) and,
    // unless it took it, why not.
    struct Attempted {
        long status = 0;
        std::string error;
    };
    Attempted attempt(const Job& job) const;
    // Its body, from its conversion, within the bytes kept for answers.
    void prepare(Job& job) const;
    void makeBody(Job& job) const;
    void finish(Job& job, State state);
    // The job's record in the store, if there is one; a failure to write it is said.
    void save(const Job& job) const;
    static QJsonObject record(const Job& job);
    static QJsonObject described(const QJsonObject& record);  // as GET /v1/jobs/ID says it
    void forgetOld();
    int pendingHeld() const;  // not delivered nor dropped, with the lock held
    int unconverted() const;  // their decks not converted yet

    const CallbackSettings settings_;
    Metrics& metrics_;
    JobStore* const store_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Job> jobs_;
    bool stopping_ = false;
    std::atomic<bool> abandon_ = false;  // a delivery under way gives up: the server stops
    mutable std::atomic<std::uint64_t> keptBytes_ = 0;  // of the answers held
    std::vector<std::thread> deliverers_;
};

}  // namespace vistrello::server
