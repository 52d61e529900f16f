#include "OfficeSpawn.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "DispatchObject.h"
#include "ModulePaths.h"

namespace vistrello::impress {

mode_t officeUmask(mode_t userUmask) { return (userUmask | 022) & 0777; }

bool isOurOffice(pid_t pid, const std::string& profileUrl) {
    if (pid <= 0) return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat info {};
    if (::stat(proc.c_str(), &info) != 0) return false;
    // Run as root, an office apart is nobody's, its sandbox ours.
    const auto nobody = unprivilegedUser();
    if (info.st_uid != ::getuid() && !(nobody && info.st_uid == nobody->uid)) return false;
    std::ifstream file(proc + "/cmdline", std::ios::binary);
    const std::string commandLine{std::istreambuf_iterator<char>(file), {}};
    return commandLine.find("-env:UserInstallation=" + profileUrl + '\0') != std::string::npos;
}

namespace {

// Why the office cannot run in `sandbox` here, asked until the machine once allowed it.
std::string refusalOf(const OfficeSandbox& sandbox) {
    if (sandbox.container) return {};
    static std::atomic<bool> allowed[2];
    std::atomic<bool>& known = allowed[sandbox.apart() ? 1 : 0];
    if (!known) {
        if (std::string why = sandboxRefusal(sandbox.kind()); !why.empty())
            return "it cannot be started in a sandbox here: " + why;
        known = true;
    }
    const char* display = std::getenv("DISPLAY");
    return display ? displayRefusal(display) : std::string();
}

}  // namespace

ChildProcess spawnOffice(const std::string& profileUrl, const std::string& connectString,
                         const OfficeSandbox* sandbox, const std::string& tmpFolder) {
    ChildSpec spec;
    spec.arguments = {std::string(kOfficeProgramDir) + "/soffice",
                      "-env:UserInstallation=" + profileUrl,
                      "--accept=" + connectString + "StarOffice.ComponentContext",
                      "--norestore",
                      "--nologo",
                      "--nodefault",
                      "--nolockcheck",
                      "--nofirststartwizard"};
    // The office's plain X11 module on every desktop, whatever the user set: the show's
    // window, its key and its pixels are then where the X server can tell and copy them
    // (GTK's module would reach a Wayland compositor even without WAYLAND_DISPLAY, and
    // its pixels can reach the server after the show says it has painted). At a HiDPI
    // setting that module was seen to abort as the show ends; the show itself is drawn
    // in device pixels whatever the office's DPI.
    spec.setEnvironment = {"SAL_USE_VCLPLUGIN=gen", "SAL_FORCEDPI=96"};
    const std::vector<std::string> own = spec.setEnvironment;
    if (!tmpFolder.empty()) spec.setEnvironment.push_back("TMPDIR=" + tmpFolder);

    spec.unsetEnvironment = {"WAYLAND_DISPLAY"};
    // Its chatter stays out of our terminal, and it must not hold our output open; a group
    // of its own lets it be ended with its helper processes.
    spec.group = ChildSpec::Group::Own;
    spec.umaskFrom = officeUmask;
    try {
        if (sandbox) {
            if (const std::string why = refusalOf(*sandbox); !why.empty())
                throw EAutomationError("LibreOffice cannot show the presentation: " + why,
                                       FailureKind::OfficeUnavailable);
            prepareSandbox(*sandbox);
            spec.dataLimit = sandbox->dataLimit;
            spec.arguments = sandboxed(*sandbox, spec.arguments, own);
        }
        return ChildProcess(spec);
    } catch (const EChildStart& error) {
        throw EAutomationError(std::string("Cannot start LibreOffice: ") + error.what(),
                               FailureKind::OfficeUnavailable);
    }
}

}  // namespace vistrello::impress
