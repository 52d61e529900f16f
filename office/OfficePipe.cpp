#include "OfficePipe.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <rtl/digest.h>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "DispatchObject.h"
#include "UnoCall.h"
#include "UserFolders.h"

namespace vistrello::impress {

OfficePipe OfficePipe::random(const std::string& folder, uid_t office) {
    unsigned char bytes[16];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw EAutomationError(std::string("Cannot make a pipe name: ") + std::strerror(errno));
    std::string name = "vistrello-";
    for (unsigned char byte : bytes) {
        constexpr const char* kHex = "0123456789abcdef";
        name += kHex[byte >> 4];
        name += kHex[byte & 15];
    }
    return OfficePipe(name, folder, office);
}

namespace {

// The runtime library's name for a pipe's socket: with the id of the user who makes or
// looks for it when the system knows that user (a service's user of systemd's making may
// be unknown), as the office names it.
std::string socketName(const std::string& pipe, uid_t user = ::getuid()) {
    // Appended piece by piece: one expression of "+" trips GCC 12's -Wrestrict.
    std::string name = "OSL_PIPE_";
    if (!systemUserName().empty()) {
        name += std::to_string(user);
        name += '_';
    }
    name += pipe;
    return name;
}

}  // namespace

std::string pipeSocketPath(const std::string& pipe) {
    const std::string name = "/" + socketName(pipe);
    struct stat info {};
    if (::lstat(("/tmp" + name).c_str(), &info) != 0 && ::access("/tmp", W_OK) != 0)
        return "/var/tmp" + name;
    return "/tmp" + name;
}

std::string OfficePipe::socketPath() const {
    return folder_.empty() ? pipeSocketPath(name_) : folder_ + "/" + socketName(name_, office_);
}

std::vector<std::string> OfficePipe::socketPaths() const {
    if (folder_.empty()) return {socketPath()};
    return {socketPath(), pipeSocketPath(name_)};
}

void OfficePipe::linkSocket() const {
    if (folder_.empty()) return;
    const std::string link = pipeSocketPath(name_);
    if (::symlink(socketPath().c_str(), link.c_str()) != 0)
        throw EAutomationError(
            "Cannot make the office's pipe " + link + ": " + std::strerror(errno),
            FailureKind::OfficeUnavailable);
}

bool OfficePipe::servedOnlyBy(pid_t group) const {
    const std::string path = socketPath();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != office_)
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0600) != 0) return false;
    // Reached as the clients reach it: a sandbox's socket, through its link, whose name is
    // short enough for an address when the folder's is not.
    const std::string reached = pipeSocketPath(name_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (reached.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, reached.c_str(), reached.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool ours = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        ours = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
               peer.uid == office_ && ::getpgid(peer.pid) == group;
    }
    ::close(fd);
    return ours;
}

void OfficePipe::removeSocket() const {
    if (name_.empty()) return;
    const std::string path = socketPath();
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == office_)
        ::unlink(path.c_str());
    if (folder_.empty()) return;
    // Our link only: one that points elsewhere is not ours.
    const std::string link = pipeSocketPath(name_);
    char target[4096];
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    if (size > 0 && std::string(target, static_cast<std::size_t>(size)) == path)
        ::unlink(link.c_str());
}

std::string singleInstanceSocket(const std::string& profileUrl) {
    const OUString url = toOUString(profileUrl);
    sal_uInt8 digest[RTL_DIGEST_LENGTH_MD5];
    rtl_digest_MD5(url.getStr(), static_cast<sal_uInt32>(url.getLength() * sizeof(sal_Unicode)),
                   digest, sizeof digest);
    std::ostringstream name;
    name << "SingleOfficeIPC_" << std::hex;
    for (const sal_uInt8 byte : digest) name << static_cast<int>(byte);
    return pipeSocketPath(name.str());
}

}  // namespace vistrello::impress
