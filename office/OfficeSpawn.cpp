#include "OfficeSpawn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "DispatchObject.h"
#include "ModulePaths.h"

extern char** environ;

namespace vistrello::impress {

mode_t officeUmask(mode_t userUmask) { return (userUmask | 022) & 0777; }

bool isOurOffice(pid_t pid, const std::string& profileUrl) {
    if (pid <= 0) return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat info {};
    if (::stat(proc.c_str(), &info) != 0 || info.st_uid != ::getuid()) return false;
    std::ifstream file(proc + "/cmdline", std::ios::binary);
    const std::string commandLine{std::istreambuf_iterator<char>(file), {}};
    return commandLine.find("-env:UserInstallation=" + profileUrl + '\0') != std::string::npos;
}

pid_t spawnOffice(const std::string& profileUrl, const std::string& connectString) {
    const std::string soffice = std::string(kOfficeProgramDir) + "/soffice";
    std::vector<std::string> arguments{soffice,
                                       "-env:UserInstallation=" + profileUrl,
                                       "--accept=" + connectString + "StarOffice.ComponentContext",
                                       "--norestore",
                                       "--nologo",
                                       "--nodefault",
                                       "--nolockcheck",
                                       "--nofirststartwizard"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The office's plain X11 module on every desktop, whatever the user set: the show's
    // window, its key and its pixels are then where the X server can tell and copy them
    // (GTK's module would reach a Wayland compositor even without WAYLAND_DISPLAY, and
    // its pixels can reach the server after the show says it has painted). At a HiDPI
    // setting that module was seen to abort as the show ends; the show itself is drawn
    // in device pixels whatever the office's DPI.
    std::vector<std::string> settings{"SAL_USE_VCLPLUGIN=gen", "SAL_FORCEDPI=96"};
    const auto replaced = [](const char* variable) {
        for (const char* name : {"WAYLAND_DISPLAY=", "SAL_USE_VCLPLUGIN=", "SAL_FORCEDPI="})
            if (std::strncmp(variable, name, std::strlen(name)) == 0) return true;
        return false;
    };
    std::vector<char*> environment;
    for (char** variable = environ; *variable; ++variable)
        if (!replaced(*variable)) environment.push_back(*variable);
    for (auto& setting : settings) environment.push_back(setting.data());
    environment.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw EAutomationError("Cannot start LibreOffice: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        // Only async-signal-safe calls until exec. Its chatter stays out of our terminal, and
        // it must not hold our output open; a group of its own lets it be ended with its
        // helper processes.
        // Read and set here, where no other thread can make a file meanwhile.
        ::umask(officeUmask(::umask(0)));
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execve(soffice.c_str(), argv.data(), environment.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    return pid;
}

}  // namespace vistrello::impress
