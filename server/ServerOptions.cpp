/*
 * Turns the command line into a ServerOptions, or throws EUsage with a message about the argument
 * at fault. Parser holds the options with their help texts, and is built afresh for a parse and
 * for the help, so both work from one list. parseServerOptions runs the raw parse first, then lets
 * --help and --version end the work early, then converts and checks the other values one after
 * another. The order matters where one value builds on another, as the queue does on the number of
 * jobs. Paths of token and secret files are stored as they are given, without being read.
 */
#include "ServerOptions.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>

#include "CallbackTarget.h"
#include "DeckRequest.h"
#include "RedisJobStore.h"

namespace vistrello::server {

namespace {

using convert::bytesOf;
using convert::EUsage;

// Options are members so that the reading code names them without repeating their strings. Where a
// fourth argument is given, value() returns it for an absent option, so a default passes through
// the same checks as a typed value. It then replaces the initial value in ServerOptions: a new
// default belongs here, in the help text beside it and in that struct.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption listen{"listen",
                              "Listen on ADDR:PORT (default 127.0.0.1:8080; [::1]:8080 for IPv6; "
                              "port 0 for any free one).",
                              "ADDR:PORT", "127.0.0.1:8080"};
    // It has no default value, since that hangs on the processors: parseServerOptions asks isSet
    // and works it out. The same goes for --queue, which follows the jobs.
    QCommandLineOption jobs{"jobs", "Convert N decks at once (default: the processors it may use).",
                            "N"};
    QCommandLineOption queue{"queue", "Let N decks wait for a converter (default 2 per converter).",
                             "N"};
    QCommandLineOption timeout{"timeout",
                               "Fail a deck not done in SECONDS, and 5 s more for each of its "
                               "slides or pictures (default 60).",
                               "SECONDS", "60"};
    QCommandLineOption maxMemory{
        "max-memory", "Fail a deck whose office needs more memory than SIZE (default 2G).", "SIZE",
        "2G"};
    QCommandLineOption maxUpload{"max-upload",
                                 "Refuse a request of more than BYTES (default 104857600).",
                                 "BYTES", "104857600"};
    QCommandLineOption maxPictures{
        "max-pictures", "Fail a deck that gives more than N pictures (default 1000).", "N", "1000"};
    QCommandLineOption maxVideoSeconds{
        "max-video-seconds", "Fail a video whose show plays longer than SECONDS (default 3600).",
        "SECONDS", "3600"};
    QCommandLineOption grace{"grace",
                             "On SIGTERM, give running requests SECONDS to finish (default 90).",
                             "SECONDS", "90"};
    QCommandLineOption queueTimeout{
        "queue-timeout",
        "Answer 503 to a deck that waited SECONDS for a converter (default 0: none).", "SECONDS",
        "0"};
    QCommandLineOption perAddress{
        "per-address",
        "Let one client address hold N connections at once (default 16; 0 for no limit, as "
        "behind a proxy that is itself every client).",
        "N", "16"};
    QCommandLineOption restartAfter{
        "restart-after", "Start a converter afresh after N decks (default 200).", "N", "200"};
    QCommandLineOption tokenFile{
        "token-file",
        "Answer only requests with a bearer token of FILE (one a line, read\n"
        "again as it changes).",
        "FILE"};
    QCommandLineOption callbackSecretFile{
        "callback-secret-file",
        "Send callbacks (callback=URL), signed with the secret in FILE (its first line).", "FILE"};
    QCommandLineOption callbackAllow{
        "callback-allow",
        "Let callbacks go to the hosts and networks of LIST (names, addresses or\n"
        "CIDRs, comma-separated; none by default).",
        "LIST"};
    QCommandLineOption callbackRetry{
        "callback-retry", "Try a callback again for SECONDS before it is dropped (default 600).",
        "SECONDS", "600"};
    QCommandLineOption callbackBytes{
        "callback-bytes",
        "Keep at most BYTES of answers waiting for their callbacks (default 1 GiB); an\n"
        "answer past them is not kept, and its callback told so.",
        "BYTES", "1073741824"};
    QCommandLineOption jobStore{
        "job-store",
        "Keep callback jobs in STORE until they are delivered, across restarts: a folder\n"
        "(default $XDG_STATE_HOME/vistrello-server/jobs, or ~/.local/state/...), or\n"
        "redis://HOST:PORT, shared by the servers of one service.",
        "STORE"};
    QCommandLineOption logFormat{
        "log-format",
        "Write standard error as FORMAT: json (one object a line; the default when it is\n"
        "not a terminal) or text.",
        "FORMAT"};
    QCommandLineOption sandbox{"sandbox",
                               "'container': the container the server runs in is the offices' "
                               "sandbox (by default each office gets one of its own).",
                               "KIND"};
    // Help and version are plain options that only set a flag in ServerOptions; printing and
    // exiting are left to the caller.
    QCommandLineOption help{"help", "Show this help and exit."};
    QCommandLineOption version{"version", "Show the version and exit."};

    // Members are initialised in the order they are declared, so this list must stay below the
    // options it copies. An option left out of it is unknown to the parser and absent from the
    // help.
    const QList<QCommandLineOption> listed{
        listen,        jobs,          queue,       queueTimeout,       timeout,
        maxMemory,     maxUpload,     maxPictures, maxVideoSeconds,    grace,
        perAddress,    restartAfter,  tokenFile,   callbackSecretFile, callbackAllow,
        callbackRetry, callbackBytes, jobStore,    logFormat,          sandbox,
        help,          version};
    const std::string description =
        "Answers a presentation sent over HTTP with the pictures of its slide show, one per\n"
        "slide or per step, in a ZIP (POST /v1/pictures), or later to a callback\n"
        "(GET /v1/jobs/ID says how it stands); GET /health, /ready, /metrics, /version and\n"
        "/v1/openapi.json.";

    Parser() {
        parser.setApplicationDescription(QString::fromStdString(description));
        // With this mode -jobs 4 means --jobs 4; by default Qt would read it as the short options
        // j, o, b and s.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions(listed);
    }
};

// An address and a port; a host name is refused, as it would need a look-up.
void parseListen(const QString& text, ServerOptions& options) {
    // Group 1 is an IPv6 host without its brackets, group 2 an IPv4 host, group 3 the port.
    // '[::1]:8080' gives '::1' and 8080, while 'localhost:8080' and '::1:8080' do not match.
    const auto match =
        QRegularExpression("^(?:\\[([0-9A-Fa-f:.]+)\\]|([0-9.]+)):(\\d{1,5})$").match(text);
    const QString host = match.hasMatch()
                             ? (match.captured(1).isEmpty() ? match.captured(2) : match.captured(1))
                             : QString();
    // Five digits at most get here, so toInt cannot overflow: 99999 still fits an int and fails
    // the bound of 65535 below. The -1 of a failed match is never stored, as that case throws.
    const int port = match.hasMatch() ? match.captured(3).toInt() : -1;
    unsigned char address[16];
    const bool six = !match.captured(1).isEmpty();
    if (!match.hasMatch() || port > 65535 ||
        ::inet_pton(six ? AF_INET6 : AF_INET, host.toStdString().c_str(), address) != 1)
        throw EUsage("invalid address '" + bytesOf(text) +
                     "': it is ADDRESS:PORT, for instance 127.0.0.1:8080 or [::1]:8080");
    // The host is kept without brackets: ServerOptions::ipv6 knows the family by the colon, and
    // address() puts the brackets back.
    options.host = host.toStdString();
    options.port = port;
}

}  // namespace

ServerOptions parseServerOptions(const QStringList& arguments, int cores) {
    Parser p;
    // parse() takes the first entry for the program's name; without one in front, the first real
    // argument would be passed over.
    QStringList withName{"vistrello-server"};
    withName += arguments;
    // Unlike process(), parse() neither prints nor exits on an unknown option or a missing value,
    // so the error can travel as EUsage.
    if (!p.parser.parse(withName)) throw EUsage(bytesOf(p.parser.errorText()));
    if (!p.parser.positionalArguments().isEmpty())
        throw EUsage("unexpected argument '" + bytesOf(p.parser.positionalArguments().front()) +
                     "'");
    ServerOptions options;
    options.help = p.parser.isSet(p.help);
    options.version = p.parser.isSet(p.version);
    // From here on the values are unchecked if help or version is asked: '--help --timeout x'
    // still gives the help. An unknown option or a stray argument has already thrown.
    if (options.help || options.version) return options;
    parseListen(p.parser.value(p.listen), options);
    // A count of 0 cores still gives one converter.
    options.jobs = p.parser.isSet(p.jobs)
                       ? convert::positive(p.parser.value(p.jobs), "number of jobs")
                       : std::max(1, cores);
    // Set after the jobs, as it derives from them: 4 jobs let 8 decks wait. An explicit --queue
    // replaces it, and may be 0.
    options.queue = 2 * options.jobs;
    if (p.parser.isSet(p.queue)) {
        bool ok = false;
        options.queue = p.parser.value(p.queue).toInt(&ok);
        if (!ok || options.queue < 0)
            throw EUsage("invalid queue '" + bytesOf(p.parser.value(p.queue)) + "'");
    }
    options.timeout = convert::positive(p.parser.value(p.timeout), "timeout");
    // The message writes the bound out in figures, so it has to change together with kMostTimeout,
    // here and at --callback-retry.
    if (options.timeout > convert::kMostTimeout)
        throw EUsage("invalid timeout '" + bytesOf(p.parser.value(p.timeout)) +
                     "': it is at most 86400 seconds");
    options.memory = convert::mebibytes(p.parser.value(p.maxMemory));
    bool ok = false;
    // A plain count of bytes: '100M', a negative number or one past 64 bits clears ok. Zero is
    // refused too, as every request with a body would exceed it.
    options.maxUpload = p.parser.value(p.maxUpload).toULongLong(&ok);
    if (!ok || options.maxUpload == 0)
        throw EUsage("invalid upload size '" + bytesOf(p.parser.value(p.maxUpload)) + "'");
    options.maxPictures = convert::positive(p.parser.value(p.maxPictures), "number of pictures");
    options.maxVideoSeconds = convert::positive(p.parser.value(p.maxVideoSeconds), "longest video");
    // Zero is allowed here, so convert::positive is not used; the same ok flag is set afresh by
    // each conversion that follows.
    options.grace = p.parser.value(p.grace).toInt(&ok);
    if (!ok || options.grace < 0)
        throw EUsage("invalid grace '" + bytesOf(p.parser.value(p.grace)) + "'");
    // Zero means no limit, for this option and for --per-address, so only negative numbers are
    // refused at the lower end.
    options.queueTimeout = p.parser.value(p.queueTimeout).toInt(&ok);
    if (!ok || options.queueTimeout < 0 || options.queueTimeout > convert::kMostTimeout)
        throw EUsage("invalid queue timeout '" + bytesOf(p.parser.value(p.queueTimeout)) + "'");
    options.perAddress = p.parser.value(p.perAddress).toInt(&ok);
    if (!ok || options.perAddress < 0)
        throw EUsage("invalid number of connections '" + bytesOf(p.parser.value(p.perAddress)) +
                     "'");
    options.restartAfter = convert::positive(p.parser.value(p.restartAfter), "number of decks");
    if (p.parser.isSet(p.tokenFile)) options.tokenFile = bytesOf(p.parser.value(p.tokenFile));
    if (p.parser.isSet(p.callbackSecretFile))
        options.callbackSecretFile = bytesOf(p.parser.value(p.callbackSecretFile));
    for (const QString& list : p.parser.values(p.callbackAllow))
        for (const QString& entry : list.split(',', Qt::SkipEmptyParts))
            options.callbackAllow.push_back(bytesOf(entry.trimmed()));
    // Built only for what its constructor makes of the entries, then dropped; the options keep the
    // plain strings.
    [[maybe_unused]] const CallbackAllowList allowed(options.callbackAllow);  // told now
    options.callbackRetry = convert::positive(p.parser.value(p.callbackRetry), "callback retry");
    if (options.callbackRetry > convert::kMostTimeout)
        throw EUsage("invalid callback retry '" + bytesOf(p.parser.value(p.callbackRetry)) +
                     "': it is at most 86400 seconds");
    options.callbackBytes = p.parser.value(p.callbackBytes).toULongLong(&ok);
    if (!ok || options.callbackBytes == 0)
        throw EUsage("invalid callback bytes '" + bytesOf(p.parser.value(p.callbackBytes)) + "'");
    if (p.parser.isSet(p.jobStore)) options.jobStore = bytesOf(p.parser.value(p.jobStore));
    // Text that RedisJobStore claims as its own must also parse as an address. Other text is taken
    // for a folder, and is not looked up here.
    if (RedisJobStore::names(options.jobStore) && !redisAddress(options.jobStore))
        throw EUsage("invalid job store '" + options.jobStore +
                     "': it is a folder or redis://HOST:PORT");
    // Without the option, logFormat stays empty rather than Text or Json, so that whoever uses it
    // can still choose by the terminal.
    if (p.parser.isSet(p.logFormat)) {
        const QString format = p.parser.value(p.logFormat);
        if (format != "json" && format != "text")
            throw EUsage("invalid log format '" + bytesOf(format) + "': it is json or text");
        options.logFormat = format == "json" ? LogFormat::Json : LogFormat::Text;
    }
    if (p.parser.isSet(p.sandbox)) {
        if (p.parser.value(p.sandbox) != "container")
            throw EUsage("invalid sandbox '" + bytesOf(p.parser.value(p.sandbox)) +
                         "': the one kind to name is 'container'");
        options.inContainer = true;
    }
    return options;
}

// A Parser that has parsed nothing is enough, since only its description and list are needed. The
// exit statuses are written out here and must follow what the program returns.
std::string serverHelp() {
    const Parser p;
    return convert::helpUnder(kServerUsageLine, p.description, p.listed, {}) +
           "\nIt ends on SIGTERM once its running requests are done (--grace), at once on a\n"
           "second SIGTERM or SIGINT. Exit status: 0 once ended, 1 when it cannot serve, 2 for\n"
           "a wrong command line.\n";
}

}  // namespace vistrello::server
