/*
 * Runs soffice with its output on a pipe, gathers what it prints until the pipe ends, enough has
 * come or the time is up, then picks the version number out of the text. A start that fails leaves
 * the text empty, and so the version too.
 */
#include "OfficeVersion.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QRegularExpression>
#include <chrono>
#include <csignal>

#include "ChildProcess.h"
#include "ModulePaths.h"

namespace vistrello::impress {

using namespace std::chrono_literals;

std::string officeVersionIn(const std::string& said) {
    const auto match = QRegularExpression("^LibreOffice (\\d+(?:\\.\\d+){1,3})\\b")
                           .match(QString::fromStdString(said));
    return match.hasMatch() ? match.captured(1).toStdString() : std::string();
}

std::string installedOfficeVersion() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    std::string said;
    try {
        ChildSpec spec;
        spec.arguments = {std::string(kOfficeProgramDir) + "/soffice", "--version"};
        spec.descriptors = {{out[1], 1}};
        spec.group = ChildSpec::Group::Own;
        ChildProcess office(spec);
        ::close(out[1]);
        // Our copy of the writing end had to go, or read would never see the end of the output.
        // The -1 keeps the close after the try from closing it twice.
        out[1] = -1;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        char chunk[512];
        for (pollfd wait{out[0], POLLIN, 0}; said.size() < 4096;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // One deadline for the whole answer: each poll gets only what is left of the 10 s.
            if (left <= 0ms || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
            const ssize_t got = ::read(out[0], chunk, sizeof chunk);
            if (got <= 0) break;
            said.append(chunk, static_cast<std::size_t>(got));
        }
        // Ended with the group it made, whatever it was doing.
        if (!office.waitFor(1s)) office.signal(SIGKILL);
    } catch (const Exception&) {
    }
    if (out[1] >= 0) ::close(out[1]);
    ::close(out[0]);
    return officeVersionIn(said);
}

}  // namespace vistrello::impress
