#include "Server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "CallbackJobs.h"
#include "ConversionQueue.h"
#include "ConverterMain.h"
#include "ConverterPool.h"
#include "FolderJobStore.h"
#include "HeldFolder.h"
#include "OfficeSandbox.h"
#include "PictureFolder.h"
#include "PictureService.h"
#include "Processors.h"
#include "RedisJobStore.h"
#include "ServerLog.h"
#include "SlideList.h"
#include "StopSignals.h"
#include "TokenFile.h"
#include "UserFolders.h"

namespace vistrello::server {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// How often a shared job store is looked at for the jobs of a server that died.
constexpr auto kLookAgain = 5s;

// Waits for SIGTERM or SIGINT on `interrupts` until `deadline`; true when one came.
bool signalled(int interrupts, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{interrupts, POLLIN, 0};
    const int timeout = deadline == std::chrono::steady_clock::time_point::max()
                            ? -1
                            : static_cast<int>(std::clamp<long long>(left.count(), 0, 1'000));
    if (::poll(&wait, 1, timeout) <= 0) return false;
    char byte;
    return ::read(interrupts, &byte, 1) == 1;
}

// The server's own folder, for uploads and pictures; gone with it. One that a killed server
// left, with its clients' decks, goes at the next start.
HeldFolder workFolder() {
    const std::string parent = userCacheFolder() + "/vistrello";
    try {
        makeFoldersOnTheWay(parent);
    } catch (const Exception& error) {
        throw Exception("cannot make the server's folder: " + error.reason());
    }
    removeAbandoned(parent, "server");
    HeldFolder folder = HeldFolder::make(parent, "server");
    if (!folder.made())
        throw Exception("cannot make the server's folder in " + parent + ": " +
                        std::strerror(errno));
    return folder;
}

// $XDG_STATE_HOME/vistrello-server/jobs, else ~/.local/state/vistrello-server/jobs: kept
// across restarts, as the cache folder need not be.
std::string defaultJobStore() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    const std::string base = state && *state ? std::string(state)
                             : home && *home ? std::string(home) + "/.local/state"
                                             : userCacheFolder() + "/state";
    return base + "/vistrello-server/jobs";
}

}  // namespace

int runServer(const ServerOptions& asked, const std::string& self) {
    ServerOptions options = asked;
    // Converters past what the memory holds would only swap, or be killed.
    const long long memory = usableMemory();
    if (const int fit = convert::convertersThatFit(memory, 1920, 1080); fit < options.jobs) {
        say(LogLevel::Warning,
            std::to_string(options.jobs) + " converters would need more than the " +
                impress::sizeText(memory) + " of memory here: " + std::to_string(fit));
        options.jobs = fit;
    }
    // Decks come from strangers: none is shown outside a sandbox, ours or the container's.
    if (!options.inContainer)
        if (const std::string why = impress::sandboxRefusal(impress::SandboxKind::Apart);
            !why.empty()) {
            say(LogLevel::Error, "decks cannot be shown in a sandbox here: " + why +
                                     "; in a container that is itself the sandbox, start it "
                                     "with --sandbox container");
            return 1;
        }
    std::optional<TokenFile> tokens;
    if (!options.tokenFile.empty()) tokens.emplace(options.tokenFile);
    std::optional<CallbackSettings> callbacking;
    if (!options.callbackSecretFile.empty())
        callbacking = CallbackSettings{
            readTokens(options.callbackSecretFile, "callback secret file").front(),
            CallbackAllowList(options.callbackAllow), std::chrono::seconds(options.callbackRetry),
            static_cast<std::size_t>(4 * (options.jobs + options.queue)), options.callbackBytes};

    const int interrupts = watchStopSignals();

    const HeldFolder work = workFolder();
    Metrics metrics;
    // Gone after the queue, whose thread tells the jobs their decks' ends.
    std::unique_ptr<JobStore> store;
    std::optional<CallbackJobs> callbacks;
    if (callbacking) {
        try {
            if (RedisJobStore::names(options.jobStore))
                store = std::make_unique<RedisJobStore>(options.jobStore, work.path() + "/jobs");
            else
                store = std::make_unique<FolderJobStore>(
                    options.jobStore.empty() ? defaultJobStore() : options.jobStore);
        } catch (const Exception& error) {
            say(LogLevel::Error, error.what());
            return 1;
        }
        callbacks.emplace(std::move(*callbacking), metrics, store.get());
    }
    ConversionQueue queue(static_cast<std::size_t>(options.jobs + options.queue), metrics,
                          std::chrono::seconds(options.queueTimeout));
    int stopPool[2];
    if (::pipe2(stopPool, O_CLOEXEC) != 0) return 1;
    std::vector<std::string> converterArguments;
    if (options.inContainer) converterArguments.push_back(convert::kInContainerOption);
    convert::ConverterPool pool(self, options.jobs, converterArguments, options.restartAfter);
    // The pool's converters die with the thread that started them: it lives until the end.
    std::thread converters([&] { pool.run(queue, queue, stopPool[0]); });

    int status = 0;
    {
        PictureService service(options, tokens ? &*tokens : nullptr, work.path(), queue, metrics,
                               callbacks ? &*callbacks : nullptr);
        try {
            const std::string address = options.address(service.start());
            say(LogLevel::Info, "listening on " + address,
                {{"address", QString::fromStdString(address)}});
            service.takeUpJobs();
        } catch (const Exception& error) {
            say(LogLevel::Error, error.what());
            status = 1;
        }
        if (status == 0) {
            // A store shared with other servers is looked at now and then for the jobs of one
            // that died.
            const bool shared = store && store->shared();
            auto look = std::chrono::steady_clock::now() + kLookAgain;
            while (!signalled(interrupts,
                              shared ? look : std::chrono::steady_clock::time_point::max())) {
                if (!shared || std::chrono::steady_clock::now() < look) continue;
                try {
                    service.takeUpJobs();
                } catch (const Exception& error) {
                    say(LogLevel::Warning, error.what());
                }
                look = std::chrono::steady_clock::now() + kLookAgain;
            }
            say(LogLevel::Info, "shutting down");
            service.shutDown();
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::seconds(options.grace);
            // A second signal ends it at once.
            while (service.active() > 0 && std::chrono::steady_clock::now() < deadline)
                if (signalled(interrupts, deadline)) break;
        }
        // What still runs is ended, and its client told so.
        [[maybe_unused]] auto w = ::write(stopPool[1], "x", 1);
        converters.join();
        queue.endAll({FailureKind::Stopped, "the server is shutting down"});
        const auto told = std::chrono::steady_clock::now() + 5s;
        while (service.active() > 0 && std::chrono::steady_clock::now() < told)
            std::this_thread::sleep_for(20ms);
    }
    return status;
}

}  // namespace vistrello::server
