#pragma once

// The server's lines on standard error: one JSON object a line for a log pipeline, or lines for
// a person.

#include <QJsonObject>
#include <memory>
#include <string>

namespace vistrello::server {

enum class LogFormat { Json, Text };
enum class LogLevel { Info, Warning, Error };  // in the order of their names' table

// The time now in UTC, to the millisecond, as ISO 8601.
std::string utcNow();

// One line: {"time","level","message", ...fields} as JSON, "vistrello-server: message" as text.
void say(LogLevel level, const std::string& message, const QJsonObject& fields = {});
// One request's line: the object itself as JSON, its main fields as text.
void sayRequest(const QJsonObject& request);

// While it lives, lines are written in `format`. As JSON, whatever else reaches standard error
// (a converter's or an office's words, a library's) is read through a pipe and written as an
// object of its own, so that every line stays one object.
class StandardErrorLog {
public:
    explicit StandardErrorLog(LogFormat format);
    ~StandardErrorLog();
    StandardErrorLog(const StandardErrorLog&) = delete;
    StandardErrorLog& operator=(const StandardErrorLog&) = delete;

private:
    struct Pipe;
    std::unique_ptr<Pipe> pipe_;
};

}  // namespace vistrello::server
