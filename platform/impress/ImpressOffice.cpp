/*
 * Runs a private LibreOffice process and connects to it over a named pipe. The constructor
 * prepares the profile and the local UNO context; then attach() tries an office that is already
 * listening, or start() launches one and waits until it answers. Either way resolveOnce() fills
 * context_, which desktop() and version() work from. child_ is above 0 for a process started here,
 * and only such a process can be signalled and reaped. quit() asks the office to leave and waits,
 * kill() uses force, and a Watchdog breaks off a call that hangs.
 */
#include "ImpressOffice.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <com/sun/star/beans/NamedValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/configuration/theDefaultProvider.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <osl/file.hxx>
#include <rtl/bootstrap.hxx>
#include <thread>
#include <vector>

#include "DispatchObject.h"
#include "UnoText.h"

extern char** environ;

namespace vistrello::impress {

using namespace std::chrono_literals;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

namespace {

constexpr const char* kProgramDir = "/usr/lib/libreoffice/program";
constexpr auto kStartTimeout = 60s;
constexpr auto kQuitTimeout = 15s;

// An empty variable counts as unset. With XDG_CACHE_HOME empty and HOME set to /home/me, the
// result is /home/me/.cache.
std::string cacheFolder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) return cache;
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.cache";
    return "/tmp";
}

// Used both for the office's --accept argument and for the address resolved here, so the two ends
// cannot disagree. User id 1000 gives pipe,name=vistrello-office-1000;urp; as the text.
std::string connectString(const std::string& pipe) { return "pipe,name=" + pipe + ";urp;"; }

// Settings of the private profile. With the slide pane shown, its thumbnail timer runs
// every 10 ms while thumbnails are queued, and a show started meanwhile never paints.
const char* const kProfileSettings[][3] = {
    {"/org.openoffice.Office.Impress/MultiPaneGUI/SlideSorterBar/Visible", "ImpressView", "false"},
    {"/org.openoffice.Office.Common/Misc", "ShowTipOfTheDay", "false"},
    // With two screens the console would take the primary one and the show the other.
    {"/org.openoffice.Office.Impress/Misc/Start", "EnablePresenterScreen", "false"},
};

// Adds our settings to the profile's modifications file unless they are there already.
void ensureProfileSettings(const std::string& profile) {
    const std::string path = profile + "/user/registrymodifications.xcu";
    std::error_code error;
    std::filesystem::create_directories(profile + "/user", error);
    std::string content;
    if (std::ifstream file(path); file) content.assign(std::istreambuf_iterator<char>(file), {});
    // A file that is missing or lacks the closing tag is replaced by an empty skeleton. The
    // insertion below relies on that tag being there.
    if (content.find("</oor:items>") == std::string::npos)
        content =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oor:items "
            "xmlns:oor=\"http://openoffice.org/2001/registry\" "
            "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n</oor:items>\n";
    std::string items;
    for (const auto& [node, name, value] : kProfileSettings) {
        const std::string item = std::string("<item oor:path=\"") + node + "\"><prop oor:name=\"" +
                                 name + "\" oor:op=\"fuse\"><value>" + value +
                                 "</value></prop></item>";
        // Searches for the node and name but not the value, so a setting already in the file keeps
        // its value, even one that differs from ours.
        if (content.find(std::string("\"") + node + "\"><prop oor:name=\"" + name + "\"") ==
            std::string::npos)
            items += item + "\n";
    }
    // Nothing is missing, so the file is not rewritten.
    if (items.empty()) return;
    content.insert(content.rfind("</oor:items>"), items);
    std::ofstream(path, std::ios::trunc) << content;
}

}  // namespace

ImpressOffice::ImpressOffice() {
    // An office that dies mid-call would otherwise end this process with SIGPIPE on the
    // bridge's next write, instead of the call failing.
    std::signal(SIGPIPE, SIG_IGN);
    // The same name on every run of one user lets attach() find an office that an earlier run left
    // behind, while the user id keeps different users apart.
    pipeName_ = "vistrello-office-" + std::to_string(::getuid());
    const std::string profile = cacheFolder() + "/vistrello/office-profile";
    // Done before start() can run, so that the office finds the settings when it reads its
    // profile.
    ensureProfileSettings(profile);
    // The office's UserInstallation argument takes a file URL and not a path.
    OUString url;
    osl::FileBase::getFileURLFromSystemPath(toOUString(profile), url);
    profileUrl_ = toStdString(url);

    // Without this the local bootstrap seems to work and the first office call crashes.
    rtl::Bootstrap::set(
        OUString("URE_BOOTSTRAP"),
        toOUString(std::string("vnd.sun.star.pathname:") + kProgramDir + "/fundamentalrc"));
    // A context within this process; resolveOnce() needs it to create the resolver that reaches
    // the office.
    local_ = cppu::defaultBootstrap_InitialComponentContext();
}

// An office a failed job left running is ended with the program.
ImpressOffice::~ImpressOffice() {
    // quit() can throw, and an exception must not leave a destructor. The kill() that follows ends
    // a child that is still there and does nothing if quit() has already reaped it.
    try {
        quit();
    } catch (...) {
    }
    kill();
}

// Makes a single attempt. Failure is normal while the office is still starting, so a UNO exception
// only gives false, and context_ is left empty so that no dead connection is mistaken for a live
// one.
bool ImpressOffice::resolveOnce() {
    try {
        Reference<css::bridge::XUnoUrlResolver> resolver =
            css::bridge::UnoUrlResolver::create(local_);
        Reference<css::uno::XInterface> remote = resolver->resolve(
            toOUString("uno:" + connectString(pipeName_) + "StarOffice.ComponentContext"));
        context_.set(remote, UNO_QUERY_THROW);
        return true;
    } catch (const css::uno::Exception&) {
        context_.clear();
        return false;
    }
}

// Leaves child_ alone, so an office found this way can be asked to quit but is not killed by
// force.
bool ImpressOffice::attach() { return resolveOnce(); }

void ImpressOffice::start() {
    const std::string soffice = std::string(kProgramDir) + "/soffice";
    // soffice can be installed without Impress, so the library that holds Impress is checked too.
    if (::access(soffice.c_str(), X_OK) != 0 ||
        ::access((std::string(kProgramDir) + "/libsdlo.so").c_str(), R_OK) != 0)
        throw EAutomationError(
            "LibreOffice Impress is needed to show the presentation, but it is not installed.\n"
            "Install it with: sudo apt-get install libreoffice-impress");

    // The profile of its own keeps this office apart from the user's: with a shared profile, a
    // second start would hand over to the office already running. The pipe in --accept is the one
    // resolveOnce() tries.
    std::vector<std::string> arguments{
        soffice,
        "-env:UserInstallation=" + profileUrl_,
        "--accept=" + connectString(pipeName_) + "StarOffice.ComponentContext",
        "--norestore",
        "--nologo",
        "--nodefault",
        "--nolockcheck",
        "--nofirststartwizard"};
    // These pointers lead into the strings of arguments, which must stay unchanged until
    // posix_spawn has returned. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The office's chatter stays out of our terminal, and it must not hold our output
    // open: it may outlive us.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so the office and its helper processes can be ended together.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // 0 makes the child's own process id the group id, which is why kill() and the Watchdog can
    // signal the negated id.
    posix_spawnattr_setpgroup(&attributes, 0);
    const int failed =
        posix_spawn(&child_, soffice.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    // posix_spawn returns the error number and does not set errno. child_ has no defined value
    // after a failure, so it is reset before anything could signal it.
    if (failed != 0) {
        child_ = -1;
        throw EAutomationError("Cannot start LibreOffice (" + soffice +
                               "): " + std::strerror(failed));
    }

    // Tries about every 100 ms. Checking the child in each round reports an early exit at once,
    // without waiting out the 60 seconds. An office ended by a signal has no exit status and is
    // reported as -1.
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!resolveOnce()) {
        int status = 0;
        if (::waitpid(child_, &status, WNOHANG) == child_) {
            // The process has been reaped and its id may be given to another one, so it must not
            // be signalled any more.
            child_ = -1;
            throw EAutomationError("LibreOffice ended while starting (exit status " +
                                   std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                                   ")");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill();
            throw EAutomationError("LibreOffice did not start within 60 seconds");
        }
        std::this_thread::sleep_for(100ms);
    }
}

Reference<css::frame::XDesktop2> ImpressOffice::desktop() const {
    if (!context_.is()) throw EAutomationError("LibreOffice is not running");
    return css::frame::Desktop::create(context_);
}

std::string ImpressOffice::version() const {
    Reference<css::lang::XMultiServiceFactory> provider =
        css::configuration::theDefaultProvider::get(context_);
    css::beans::NamedValue path(OUString("nodepath"),
                                css::uno::Any(OUString("/org.openoffice.Setup/Product")));
    css::uno::Any argument(path);
    css::uno::Sequence<css::uno::Any> arguments(&argument, 1);
    Reference<css::container::XNameAccess> product(
        provider->createInstanceWithArguments(
            OUString("com.sun.star.configuration.ConfigurationAccess"), arguments),
        UNO_QUERY_THROW);
    // Stays empty if the setting does not hold a string, since the extraction then leaves it
    // unchanged.
    OUString version;
    product->getByName(OUString("ooSetupVersionAboutBox")) >>= version;
    return toStdString(version);
}

void ImpressOffice::quit() {
    // Without a connection the office cannot be asked to leave, so a child is ended by force, and
    // without a child there is nothing to do.
    if (!context_.is()) {
        if (child_ > 0) kill();
        return;
    }
    try {
        guarded(kQuitTimeout, [this] { return desktop()->terminate(); });
    } catch (const css::uno::RuntimeException&) {
        // The bridge goes down while the office exits: that is the expected end.
    } catch (const EAutomationError&) {
        // It did not answer in time and was ended by force.
    }
    // Released before the wait, because waitUntilGone() may use context_ again for its own
    // probing.
    context_.clear();
    waitUntilGone();
}

void ImpressOffice::waitUntilGone() {
    const auto deadline = std::chrono::steady_clock::now() + kQuitTimeout;
    if (child_ > 0) {
        // 0 means the child still runs. Any other result, an error included, ends the loop, so a
        // child that is already gone cannot keep it waiting.
        while (::waitpid(child_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill();
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        child_ = -1;
        return;
    }
    // An office we attached to is not our child: wait until its pipe is gone.
    while (resolveOnce()) {
        context_.clear();
        if (std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(100ms);
    }
}

// Waits on a thread of its own while the caller is blocked in a remote call. At the timeout it
// kills the office's group, which breaks the bridge and so ends the call with an error.
ImpressOffice::Watchdog::Watchdog(pid_t office, std::chrono::seconds timeout) {
    // No thread without a child: negating 0 would signal our own process group, and negating -1
    // would signal process 1.
    if (office <= 0) return;
    thread_ = std::thread([this, office, timeout] {
        std::unique_lock lock(mutex_);
        // The test of finished_ covers both a wake-up without cause and a call that ended before
        // this thread began to wait.
        if (!done_.wait_for(lock, timeout, [this] { return finished_; })) {
            // Set before the signal, so it is already true when the blocked call breaks off.
            fired_ = true;
            ::kill(-office, SIGKILL);
        }
    });
}

ImpressOffice::Watchdog::~Watchdog() {
    {
        std::lock_guard lock(mutex_);
        // Changed under the lock so that the thread cannot miss it between testing finished_ and
        // going to sleep. The join then keeps the members alive until the thread has stopped using
        // them.
        finished_ = true;
    }
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// For an attached office this only drops the connection. For a child it signals the whole group
// and then waits, so that no zombie is left.
void ImpressOffice::kill() {
    context_.clear();
    if (child_ <= 0) return;
    ::kill(-child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
    // Makes a second call harmless, even if the system has since given the id to another process.
    child_ = -1;
}

}  // namespace vistrello::impress
