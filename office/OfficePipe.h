#pragma once

// The pipe our office accepts UNO connections on: a fresh random name for every start, its
// socket the user's alone, and the office's own single-instance pipe beside it.

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vistrello::impress {

class OfficePipe {
public:
    OfficePipe() = default;
    // `folder`: where an office in a sandbox makes its socket (its /tmp), the clients' name
    // for it being a link; empty for the runtime's own place.
    // `office`: the user the office runs as, who names and owns its socket.
    explicit OfficePipe(std::string name, std::string folder = {}, uid_t office = ::getuid())
        : name_(std::move(name)), folder_(std::move(folder)), office_(office) {}
    // Nobody can guess the next office's pipe.
    static OfficePipe random(const std::string& folder = {}, uid_t office = ::getuid());

    const std::string& name() const { return name_; }
    bool empty() const { return name_.empty(); }
    // As the office's --accept option and the URL resolver take it.
    std::string connectString() const { return "pipe,name=" + name_ + ";urp;"; }
    // Where the office makes the pipe's socket.
    std::string socketPath() const;
    // The socket, and for an office in a sandbox its link too.
    std::vector<std::string> socketPaths() const;
    // For an office in a sandbox: the link where the runtime library looks for the socket,
    // made to point at it. Throws when the name is taken.
    void linkSocket() const;

    // True when the socket is the office's user's, and served by a process of `group` alone. Its
    // mode is made 0600 first: the office makes it with its umask, and whoever can write
    // to it can tell the office to do anything.
    bool servedOnlyBy(pid_t group) const;
    // A killed office leaves its socket behind (and its link).
    void removeSocket() const;

private:
    std::string name_;
    std::string folder_;
    uid_t office_ = 0;
};

// The office's own single-instance pipe, named after its profile: an office that finds that
// name taken hands its start over to whoever holds it.
std::string singleInstanceSocket(const std::string& profileUrl);

// Where the office's runtime library puts the socket of a pipe of that name.
std::string pipeSocketPath(const std::string& pipe);

}  // namespace vistrello::impress
