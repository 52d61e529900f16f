#pragma once

// The pipe our office accepts UNO connections on: a fresh random name for every start, its
// socket the user's alone, and the office's own single-instance pipe beside it.

#include <sys/types.h>

#include <string>

namespace vistrello::impress {

class OfficePipe {
public:
    OfficePipe() = default;
    explicit OfficePipe(std::string name) : name_(std::move(name)) {}
    // Nobody can guess the next office's pipe.
    static OfficePipe random();

    const std::string& name() const { return name_; }
    bool empty() const { return name_.empty(); }
    // As the office's --accept option and the URL resolver take it.
    std::string connectString() const { return "pipe,name=" + name_ + ";urp;"; }
    // Where the office's runtime library puts the pipe's socket.
    std::string socketPath() const;

    // True when the socket is this user's, and served by a process of `group` alone. Its
    // mode is made 0600 first: the office makes it with its umask, and whoever can write
    // to it can tell the office to do anything.
    bool servedOnlyBy(pid_t group) const;
    // A killed office leaves its socket behind.
    void removeSocket() const;

private:
    std::string name_;
};

// The office's own single-instance pipe, named after its profile: an office that finds that
// name taken hands its start over to whoever holds it.
std::string singleInstanceSocket(const std::string& profileUrl);

// Where the office's runtime library puts the socket of a pipe of that name.
std::string pipeSocketPath(const std::string& pipe);

}  // namespace vistrello::impress
