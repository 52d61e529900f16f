#include "ServerLog.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QJsonDocument>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

namespace vistrello::server {

namespace {

std::atomic<LogFormat> format{LogFormat::Text};
// Where the server's own lines go: standard error, or what it was while a pipe stands in.
std::atomic<int> out{STDERR_FILENO};

// A line is written in one call, so that lines of several threads never mix.
void writeLine(std::string line) {
    line += '\n';
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t now = ::write(out, line.data() + written, line.size() - written);
        if (now < 0 && errno == EINTR) continue;
        if (now <= 0) return;
        written += static_cast<std::size_t>(now);
    }
}

// By their place in LogLevel.
constexpr const char* kLevelNames[] = {"info", "warning", "error"};

std::string compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// A line another process or a library wrote: kept when it is an object already.
void sayForeign(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return;
    if (line.front() == '{') {
        const QJsonDocument parsed = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        if (parsed.isObject()) return writeLine(std::move(line));
    }
    writeLine(compact({{"time", QString::fromStdString(utcNow())},
                       {"level", "info"},
                       {"source", "stderr"},
                       {"message", QString::fromUtf8(line)}}));
}

}  // namespace

std::string utcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(milliseconds));
    return text;
}

void say(LogLevel level, const std::string& message, const QJsonObject& fields) {
    if (format == LogFormat::Text) return writeLine("vistrello-server: " + message);
    QJsonObject line{{"time", QString::fromStdString(utcNow())},
                     {"level", kLevelNames[static_cast<int>(level)]},
                     {"message", QString::fromStdString(message)}};
    for (auto field = fields.begin(); field != fields.end(); ++field)
        line.insert(field.key(), field.value());
    writeLine(compact(line));
}

void sayRequest(const QJsonObject& request) {
    if (format == LogFormat::Json) return writeLine(compact(request));
    std::string line = "vistrello-server: " + request["id"].toString().toStdString() + " " +
                       request["method"].toString().toStdString() + " " +
                       request["path"].toString().toStdString() + " " +
                       std::to_string(request["status"].toInt()) + " " +
                       std::to_string(request["bytes_out"].toInteger()) + " B in " +
                       QString::number(request["seconds"].toDouble(), 'f', 3).toStdString() + " s";
    if (request["kind"].isString()) line += " (" + request["kind"].toString().toStdString() + ")";
    if (request["aborted"].toBool()) line += ", cut short";
    writeLine(line);
}

struct StandardErrorLog::Pipe {
    int saved = -1;
    int read = -1;
    std::atomic<bool> ending{false};
    std::thread reader;

    void readLines() {
        std::string pending;
        char chunk[4096];
        auto endsAt = std::chrono::steady_clock::time_point::max();
        for (;;) {
            // Once the server ends, what its children still hold open is read a moment more.
            if (ending && endsAt == std::chrono::steady_clock::time_point::max())
                endsAt = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            if (std::chrono::steady_clock::now() >= endsAt) break;
            pollfd wait{read, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) continue;
            const ssize_t got = ::read(read, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            pending.append(chunk, static_cast<std::size_t>(got));
            std::size_t start = 0;
            for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
                 start = end + 1)
                sayForeign(pending.substr(start, end - start));
            pending.erase(0, start);
            // A line without an end is cut rather than held without bound.
            if (pending.size() > 64 * 1024) sayForeign(std::exchange(pending, {}));
        }
        sayForeign(pending);
    }
};

StandardErrorLog::StandardErrorLog(LogFormat chosen) {
    format = chosen;
    if (chosen != LogFormat::Json) return;
    auto pipe = std::make_unique<Pipe>();
    int ends[2];
    pipe->saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (pipe->saved < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
        if (pipe->saved >= 0) ::close(pipe->saved);
        return;  // lines of others stay as they are; the server's own are objects still
    }
    // Standard error is the pipe now, for the server's libraries and every child it starts.
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    pipe->read = ends[0];
    out = pipe->saved;
    pipe->reader = std::thread([raw = pipe.get()] { raw->readLines(); });
    pipe_ = std::move(pipe);
}

StandardErrorLog::~StandardErrorLog() {
    if (!pipe_) return;
    ::dup2(pipe_->saved, STDERR_FILENO);
    pipe_->ending = true;
    pipe_->reader.join();
    ::close(pipe_->read);
    out = STDERR_FILENO;
    ::close(pipe_->saved);
}

}  // namespace vistrello::server
