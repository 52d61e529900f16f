// The server's parts that need no office: statuses, names, options, the ZIP it streams.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "CallbackJobs.h"
#include "CallbackTarget.h"
#include "ChildProcess.h"
#include "DeckRequest.h"
#include "FakeDesktop.h"
#include "FolderJobStore.h"
#include "FormShape.h"
#include "HttpAnswers.h"
#include "Metrics.h"
#include "OfficeVersion.h"
#include "RedisJobStore.h"
#include "RequestHead.h"
#include "ServerLog.h"
#include "ServerOptions.h"
#include "TokenFile.h"
#include "ZipStream.h"

namespace vistrello::testing {
namespace {

using server::ServerOptions;
namespace fs = std::filesystem;

// The table is written out by hand, apart from the code it checks, so a changed status has to be
// changed here too.
TEST(HttpAnswersTest, EveryKindHasItsStatus) {
    const std::map<FailureKind, int> statuses{
        {FailureKind::Usage, 400},           {FailureKind::DeckMissing, 400},
        {FailureKind::NotPresentation, 415}, {FailureKind::Damaged, 422},
        {FailureKind::Password, 422},        {FailureKind::NoSlides, 422},
        {FailureKind::TooManyPictures, 422}, {FailureKind::OfficeDied, 422},
        {FailureKind::LimitReached, 422},    {FailureKind::OfficeFrozen, 422},
        {FailureKind::Stopped, 503},         {FailureKind::OfficeUnavailable, 503},
        {FailureKind::Failed, 500},          {FailureKind::FolderUnusable, 500},
        {FailureKind::FolderTaken, 500},     {FailureKind::PictureUnwritable, 500},
        {FailureKind::ShowLost, 500}};
    // Walks the kinds by number up to the last one, so a kind added to the enumeration fails at
    // the assertion below until it is given a status here.
    for (int kind = 0; kind <= static_cast<int>(kLastFailureKind); ++kind) {
        const auto each = static_cast<FailureKind>(kind);
        ASSERT_TRUE(statuses.contains(each)) << failureKindName(each);
        EXPECT_EQ(server::statusOf(each), statuses.at(each)) << failureKindName(each);
    }
    // The message is escaped as JSON, the kind goes by its lower-case name, and the body ends with
    // a newline.
    EXPECT_EQ(server::errorBody("it has a \"password\"", FailureKind::Password),
              "{\"error\":\"it has a \\\"password\\\"\",\"kind\":\"password\"}\n");
}

// Both kinds of slash separate folders, whatever system the sender uses. What is left must be a
// real name: "a/.." ends in a step upwards and "dir/" in nothing, so both give an empty one.
TEST(HttpAnswersTest, TakesTheBaseNameOfASentFile) {
    for (const auto& [given, base] :
         std::vector<std::pair<std::string, std::string>>{{"talk.pptx", "talk.pptx"},
                                                          {"C:\\Users\\me\\talk.ppt", "talk.ppt"},
                                                          {"../../etc/passwd", "passwd"},
                                                          {"a/..", ""},
                                                          {"dir/", ""}})
        EXPECT_EQ(server::baseName(given), base) << given;
}

// An id sent by a client is kept only if it fits: the empty one, a space, a line break, 129
// characters and a letter outside ASCII are all refused. The answer then is no id rather than a
// repaired one.
TEST(HttpAnswersTest, RequestIdsAndSecrets) {
    EXPECT_EQ(server::fitRequestId("req-1.a_b:c/d"), "req-1.a_b:c/d");
    for (const std::string& unfit :
         std::vector<std::string>{"", "a b", "a\nb", std::string(129, 'a'), "\xc3\xa9"})
        EXPECT_EQ(server::fitRequestId(unfit), std::nullopt) << unfit;
    // An id made here has 32 characters, and two made in a row differ.
    const std::string made = server::newRequestId();
    EXPECT_EQ(made.size(), 32u);
    EXPECT_NE(made, server::newRequestId());
    EXPECT_TRUE(server::sameSecret("token", "token"));
    // Covers a missing secret, one cut short, one with a letter too many and one that differs in
    // its last letter only.
    for (const char* other : {"", "toke", "tokens", "tokeN"})
        EXPECT_FALSE(server::sameSecret(other, "token")) << other;
    // Two empty secrets do not match, so a secret that was left empty lets no request in.
    EXPECT_FALSE(server::sameSecret("", ""));
}

TEST(RequestHeadTest, AHeadIsReadOneWayOrRefused) {
    const std::string line = "POST /v1/pictures?filename=a.odp HTTP/1.1\r\nHost: x\r\n";
    // There is no blank line yet, so the head is incomplete and its length is not known.
    EXPECT_EQ(server::headLength(line), std::nullopt);
    // The four bytes of blank lines in front count as part of the head, and so do the two that end
    // it: 4 + 2 = 6 more than the line and its header. The body is left out.
    EXPECT_EQ(server::headLength("\r\n\r\n" + line + "\r\nbody"), line.size() + 6);
    // Harmless variations pass: a space after the number, another case in names and values, a
    // header with no value, and an empty line before the request.
    for (const std::string& fine :
         {line + "\r\n", line + "Content-Length: 12 \r\n\r\n",
          line + "transfer-encoding: Chunked\r\n\r\n", "\r\n" + line + "X-A:\r\n\r\n"})
        EXPECT_EQ(server::headRefusal(fine), std::nullopt) << fine;
    // In these heads two readers could disagree on where the body ends or on what a header says,
    // so they are refused instead of being interpreted. The number of twenty nines is beyond 64
    // bits, whose largest value is 18446744073709551615, and must not wrap round to a smaller
    // length.
    for (const auto& [head, why] : std::vector<std::pair<std::string, std::string>>{
             {line + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
              "both a Content-Length and a Transfer-Encoding"},
             {line + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n", "Content-Length twice"},
             {line + "Content-Length : 5\r\n\r\n", "no 'name: value'"},
             {line + "Content Length: 5\r\n\r\n", "no 'name: value'"},
             {line + "NoColon\r\n\r\n", "no 'name: value'"},
             {line + "X-A: 1\r\n\tfolded\r\n\r\n", "folded"},
             {line + "Content-Length: -1\r\n\r\n", "no number"},
             {line + "Content-Length: 0x10\r\n\r\n", "no number"},
             {line + "Content-Length: 99999999999999999999\r\n\r\n", "no number"},
             {line + "Content-Length:\r\n\r\n", "no number"},
             {line + "Transfer-Encoding: gzip, chunked\r\n\r\n", "other than chunked"},
             {line + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
              "other than chunked"}}) {
        const auto refusal = server::headRefusal(head);
        ASSERT_NE(refusal, std::nullopt) << head;
        EXPECT_EQ(refusal->status, 400);
        // The reason is searched for a fragment only, so its wording round that may change.
        EXPECT_NE(refusal->reason.find(why), std::string::npos) << refusal->reason;
    }
    // The empty line in front is skipped, and the target keeps its query.
    const server::RequestLine parts = server::requestLine("\r\n" + line + "\r\n");
    EXPECT_EQ((std::pair{parts.method, parts.target}),
              (std::pair<std::string, std::string>{"POST", "/v1/pictures?filename=a.odp"}));
}

// The number passed here turns up as the default count of jobs, which keeps the expected defaults
// independent of the machine the test runs on.
ServerOptions parsed(const QStringList& arguments) {
    return server::parseServerOptions(arguments, 6);
}

TEST(FormShapeTest, AFormIsReadOneWayOrRefusedInPiecesOfAnySize) {
    EXPECT_EQ(server::boundaryOf("multipart/form-data; boundary=AbC"), "AbC");
    // A quoted boundary may hold a semicolon, so the header cannot simply be cut at each one. The
    // file name below tests the same for a part's own header.
    EXPECT_EQ(server::boundaryOf("multipart/form-data; charset=x; boundary=\"a;b\""), "a;b");
    EXPECT_EQ(server::boundaryOf("multipart/form-data"), "");
    const std::string part = "Content-Disposition: form-data; name=\"deck\"; filename=\"a;b.pptx\"";
    // The "--B" after PK is content: a delimiter counts only at the start of a line.
    const std::string whole = "--B\r\n" + part + "\r\n\r\nPK--B not one\r\n--B--\r\n";
    // An empty reason means that the form is accepted. The refused ones are cut short, or name a
    // part or its file in more than one way; parameter and header names are compared without
    // regard to case, as NAME and content-disposition show.
    const std::pair<std::string, std::string> cases[] = {
        {whole, ""},
        {"preamble\r\n" + whole + "epilogue", ""},
        {"--B\r\n" + part +
             "\r\n\r\nPK\r\n--B\r\nContent-Disposition: form-data; "
             "name=\"size\"\r\n\r\n640x480\r\n--B--",
         ""},
        {"--B\r\n" + part + "\r\n\r\nPK\r\n",
         "the form has no closing delimiter: it was cut short"},
        {"--B\r\nContent-Disposition: form-data; name=\"deck\"; filename=\"a.pptx\"; "
         "filename=\"b.pptx\"\r\n\r\nPK\r\n--B--",
         "a part of the form gives its parameter 'filename' twice"},
        {"--B\r\nContent-Disposition: form-data; name=\"deck\"; NAME=\"x\"\r\n\r\nPK\r\n--B--",
         "a part of the form gives its parameter 'name' twice"},
        {"--B\r\nContent-Disposition: form-data; name=\"deck\"; filename*=UTF-8''b.pptx\r\n\r\n"
         "PK\r\n--B--",
         "a part of the form gives filename*: a form's file is named by filename"},
        {"--B\r\n" + part + "\r\ncontent-disposition: form-data; name=\"x\"\r\n\r\nPK\r\n--B--",
         "a part of the form has two Content-Disposition headers"},
    };
    // Feeding one, three or seven bytes at a time cuts delimiters and headers at many places, and
    // the last size gives the whole body at once. The verdict must not depend on how the body
    // arrives.
    for (const auto& [body, why] : cases)
        for (const std::size_t piece :
             {std::size_t(1), std::size_t(3), std::size_t(7), body.size()}) {
            // A new shape for each size, since it remembers what it was fed.
            server::FormShape shape("B");
            for (std::size_t at = 0; at < body.size(); at += piece)
                shape.feed(std::string_view(body).substr(at, piece));
            // Asked only after the last piece, because a missing closing delimiter cannot be known
            // before the end.
            EXPECT_EQ(shape.refusal(), why) << body << " in pieces of " << piece;
        }
}

TEST(JobStoreTest, AJobIsTakenUpOnceByTheNextStoreAndOnlyOnceItsHolderIsGone) {
    // The process number in the name keeps test programs that run at the same time out of each
    // other's folder.
    const fs::path folder =
        fs::temp_directory_path() / ("vistrello-jobs-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    const std::string kept(32, 'a'), halfMade(32, 'b');
    {
        server::FolderJobStore first(folder.string());
        // The store makes its folder itself and opens it to its owner alone.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        // Holding a job yields the path of its folder, into which the deck can be written before
        // any record exists.
        std::ofstream(first.hold(kept) + "/deck") << "PK";
        first.save(kept, QJsonObject{{"state", "queued"}});
        first.hold(halfMade);  // gone before its record was written: no 202 was sent
        // Held by a living store: no other takes it up.
        server::FolderJobStore other(folder.string());
        EXPECT_TRUE(other.takeUp().empty());
    }
    // The first store ended with the block above, which released its jobs; only now may another
    // take them.
    server::FolderJobStore next(folder.string());
    // Gives back the job whose record was saved. The one without a record is not returned, and its
    // folder is cleared away, as the checks below show.
    const auto left = next.takeUp();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].first, kept);
    EXPECT_EQ(left[0].second.value("state").toString(), "queued");
    EXPECT_TRUE(fs::exists(next.folderOf(kept) + "/deck"));
    EXPECT_FALSE(fs::exists(next.folderOf(halfMade)));
    // A further store finds nothing, because the job now belongs to a store that is still alive.
    EXPECT_TRUE(server::FolderJobStore(folder.string()).takeUp().empty());
    // Emptying drops the deck but keeps the record, so the job can still be reported; removing
    // takes the whole folder.
    next.empty(kept);
    EXPECT_FALSE(fs::exists(next.folderOf(kept) + "/deck"));
    EXPECT_TRUE(fs::exists(next.folderOf(kept) + "/job.json"));
    next.remove(kept);
    EXPECT_FALSE(fs::exists(next.folderOf(kept)));
    fs::remove_all(folder);
}

TEST(ServerOptionsTest, DefaultsAndEachOption) {
    // With 6 given as the number of jobs, the queue takes 12 by default. The upload limit is 100
    // times 2 to the 20th, which is 104857600.
    const ServerOptions defaults = parsed({});
    EXPECT_EQ((std::tuple{defaults.host, defaults.port, defaults.jobs, defaults.queue,
                          defaults.timeout, defaults.maxUpload, defaults.grace,
                          defaults.restartAfter, defaults.inContainer, defaults.perAddress}),
              (std::tuple{std::string("127.0.0.1"), 8080, 6, 12, 60, std::uint64_t(100) << 20, 90,
                          200, false, 16}));
    // The brackets round an IPv6 address separate it from its port and are not part of the host.
    // Zero is accepted for the queue, the grace and the connections per address, though not for
    // the jobs, as the next test shows.
    const ServerOptions given = parsed(
        {"--listen",        "[::1]:9000", "--jobs",          "2",         "--queue",      "0",
         "--max-upload",    "5",          "--max-pictures",  "7",         "--grace",      "0",
         "--restart-after", "3",          "--sandbox",       "container", "--token-file", "t",
         "--per-address",   "0",          "--queue-timeout", "30"});
    EXPECT_EQ(defaults.queueTimeout, 0);
    EXPECT_EQ(given.queueTimeout, 30);
    EXPECT_EQ((std::tuple{given.host, given.port, given.jobs, given.queue, given.maxUpload,
                          given.maxPictures, given.grace, given.restartAfter, given.inContainer,
                          given.tokenFile, given.perAddress}),
              (std::tuple{std::string("::1"), 9000, 2, 0, std::uint64_t(5), 7, 0, 3, true,
                          std::string("t"), 0}));
}

// Among the refusals, "::1:80" has no brackets to show where the address ends, 70000 is above the
// largest port of 65535, and an IPv4 network has at most 32 bits, so /33 is no network.
TEST(ServerOptionsTest, AWrongCommandLineSaysWhy) {
    for (const auto& [arguments, why] : std::vector<std::pair<QStringList, std::string>>{
             {{"--listen", "localhost:80"}, "invalid address 'localhost:80'"},
             {{"--listen", "::1:80"}, "invalid address '::1:80'"},
             {{"--listen", "1.2.3.4:70000"}, "invalid address '1.2.3.4:70000'"},
             {{"--jobs", "0"}, "invalid number of jobs '0'"},
             {{"--queue", "-1"}, "invalid queue '-1'"},
             {{"--queue-timeout", "-1"}, "invalid queue timeout '-1'"},
             {{"--sandbox", "none"}, "invalid sandbox 'none'"},
             {{"--per-address", "-2"}, "invalid number of connections '-2'"},
             {{"--callback-allow", "10.0.0.0/33"}, "invalid network '10.0.0.0/33' to call back"},
             {{"--callback-allow", "a b"}, "invalid host 'a b' to call back"},
             {{"--callback-retry", "0"}, "invalid callback retry '0'"},
             {{"--log-format", "xml"}, "invalid log format 'xml': it is json or text"},
             {{"deck.pptx"}, "unexpected argument 'deck.pptx'"}}) {
        try {
            parsed(arguments);
            ADD_FAILURE() << why;
        } catch (const convert::EUsage& error) {
            // Only the beginning is compared, so the message may go on to explain what is
            // accepted.
            EXPECT_TRUE(std::string(error.what()).starts_with(why)) << error.what();
        }
    }
}

TEST(CallbackTargetTest, OnlyWhatTheListNamesIsCalledAndNoPrivateAddressByName) {
    // One entry of each form: a single address, an IPv4 network, a host name in mixed case and an
    // IPv6 network.
    const server::CallbackAllowList allow(
        {"127.0.0.1", "192.168.7.0/24", "Hooks.Example", "2001:db8::/32"});
    // The flag tells how the address was come by: false when it was given as such and must be in
    // the list itself, true when a listed name led to it.
    const auto allowed = [&](const std::string& text, bool named) {
        server::IpAddress address;
        EXPECT_TRUE(server::IpAddress::parse(text, address)) << text;
        return allow.allows(address, named);
    };
    EXPECT_TRUE(allowed("127.0.0.1", false));
    EXPECT_TRUE(allowed("::ffff:127.0.0.1", false));  // the same host, as IPv6
    EXPECT_FALSE(allowed("127.0.0.2", false));
    EXPECT_TRUE(allowed("192.168.7.200", false));
    EXPECT_FALSE(allowed("192.168.8.1", false));
    EXPECT_TRUE(allowed("2001:db8::5", false));
    // A name listed is called at a public address, never at one of the machine or its network.
    EXPECT_TRUE(allowed("203.0.113.9", true));
    for (const char* special :
         {"10.0.0.1", "172.31.0.1", "169.254.169.254", "127.0.0.53", "100.64.1.1", "0.0.0.0", "::1",
          "fe80::1", "fd00::1", "224.0.0.1", "64:ff9b::a00:1"})
        EXPECT_FALSE(allowed(special, true)) << special;
    // Names are compared without regard to case, as host names are.
    EXPECT_TRUE(allow.names("hooks.example"));
    EXPECT_FALSE(allow.names("other.example"));
    EXPECT_TRUE(server::CallbackAllowList().empty());
    // With no port in the URL, https gives 443. The host is already an address, so it is the
    // single one to connect to.
    const auto target = server::callbackTarget("https://127.0.0.1/a?b=c", allow);
    EXPECT_EQ((std::tuple{target.host, target.port, target.addresses.size()}),
              (std::tuple{std::string("127.0.0.1"), 443, std::size_t(1)}));
    // The first two are well-formed but not listed; the others fail as URLs for this use, by their
    // scheme or for want of a host.
    for (const auto& [url, why] : std::vector<std::pair<std::string, std::string>>{
             {"http://127.0.0.2/", "the callback's host 127.0.0.2 is not one it may call"},
             {"http://unlisted.example/", "the callback's host unlisted.example is not one"},
             {"file:///etc/passwd", "invalid callback 'file:///etc/passwd'"},
             {"http:///nohost", "invalid callback"}}) {
        try {
            server::callbackTarget(url, allow);
            ADD_FAILURE() << url;
        } catch (const convert::EUsage& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(why)) << error.what();
        }
    }
}

TEST(CallbackJobsTest, TheSignatureCoversTheTimestampTheJobItsStatusAndKindAndTheBody) {
    // As `printf '1.j1.200..body' | openssl dgst -sha256 -hmac key` gives it.
    EXPECT_EQ(server::callbackSignature("key", server::signedHead("1", "j1", 200, ""), {}, "body"),
              "sha256=d7fc95fc6366a21824194cee0b756beb27018a095afd5d317373fe4ee115d20a");
    EXPECT_EQ(
        server::callbackSignature("key", server::signedHead("1", "j1", 422, "damaged"), {}, "body"),
        "sha256=9012124eb7a9ae510ac26ffb7783f04e69c6bc642856a8d3767cf08896304c07");
    // The body can be signed from a file or from memory, and the same bytes must give the same
    // signature either way.
    const std::string file = fs::temp_directory_path() / "vistrello-signed-body";
    std::ofstream(file) << "{}";
    const std::string head = server::signedHead("1700000000", "j1", 200, "");
    EXPECT_EQ(server::callbackSignature("key", head, file, {}),
              server::callbackSignature("key", head, {}, "{}"));
    // Each part counts: another time, job, status or kind is another signature.
    for (const std::string& other : {server::signedHead("1700000001", "j1", 200, ""),
                                     server::signedHead("1700000000", "j2", 200, ""),
                                     server::signedHead("1700000000", "j1", 422, ""),
                                     server::signedHead("1700000000", "j1", 200, "damaged")})
        EXPECT_NE(server::callbackSignature("key", other, {}, "{}"),
                  server::callbackSignature("key", head, {}, "{}"))
            << other;
    fs::remove(file);
}

TEST(ServerLogTest, AsJsonEveryLineOnStandardErrorIsAnObject) {
    // Standard error is a file for the while.
    const std::string file = fs::temp_directory_path() / "vistrello-log-lines";
    const int into = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A second descriptor for the real standard error, needed to put it back afterwards.
    const int kept = ::dup(STDERR_FILENO);
    ::dup2(into, STDERR_FILENO);
    {
        // Lives only within this block, so it has ended before the descriptor is put back and the
        // file is read.
        const server::StandardErrorLog log(server::LogFormat::Json);
        // The line break inside the message must be escaped, or this one entry would be read below
        // as two lines.
        server::say(server::LogLevel::Warning, "a \"quoted\"\nword", {{"port", 80}});
        // Written past the log's own functions, as a library would do. It can be caught only at
        // the level of the descriptor.
        std::fprintf(stderr, "plain words of a library\n");
        std::fflush(stderr);
        // A child process inherits the descriptor, so its words take the same way. Its second line
        // is a JSON object already and must not be wrapped again.
        ASSERT_EQ(std::system("echo 'a child speaks' >&2; printf '{\"already\":1}\\n' >&2"), 0);
    }
    ::dup2(kept, STDERR_FILENO);
    ::close(kept);
    ::close(into);
    std::ifstream lines(file);
    std::vector<QJsonObject> objects;
    for (std::string line; std::getline(lines, line);) {
        const QJsonDocument parsed = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        ASSERT_TRUE(parsed.isObject()) << line;
        objects.push_back(parsed.object());
    }
    fs::remove(file);
    // One entry from the log call, one from fprintf and two from the shell.
    ASSERT_EQ(objects.size(), 4u);
    // Found by message and not by position, so the test does not depend on the order of lines from
    // different sources. The object without a message ends up under the empty key.
    std::map<QString, QJsonObject> byMessage;
    for (const QJsonObject& object : objects) byMessage[object["message"].toString()] = object;
    EXPECT_EQ(byMessage["a \"quoted\"\nword"]["level"].toString(), "warning");
    EXPECT_EQ(byMessage["a \"quoted\"\nword"]["port"].toInt(), 80);
    EXPECT_EQ(byMessage["plain words of a library"]["source"].toString(), "stderr");
    EXPECT_EQ(byMessage["a child speaks"]["source"].toString(), "stderr");
    EXPECT_TRUE(byMessage["a child speaks"]["time"].toString().endsWith('Z'));
    EXPECT_EQ(byMessage[""]["already"].toInt(), 1);  // an object stays as it was
}

TEST(OfficeVersionTest, IsReadOfWhatTheOfficeSays) {
    // Only the number after "LibreOffice" is taken, with as many parts as it has; the build that
    // follows is dropped. Another product's name or a version without digits gives an empty
    // answer.
    for (const auto& [said, version] :
         {std::pair{"LibreOffice 7.4.7.2 40(Build:2)\n", "7.4.7.2"},
          std::pair{"LibreOffice 24.2.1.2 420(Build:2)", "24.2.1.2"},
          std::pair{"LibreOffice 7.4\n", "7.4"}, std::pair{"OpenOffice 4.1.14", ""},
          std::pair{"", ""}, std::pair{"LibreOffice x.y", ""}})
        EXPECT_EQ(impress::officeVersionIn(said), version) << said;
}

// Reading by the group is accepted (0640), reading by everyone is not (0644), although the content
// is the same in both.
TEST(TokenFileTest, ATokenOthersMayReadIsNone) {
    TemporaryFolder folder;
    const std::string file = folder.file("token");
    writeFile(file, "secret\n");
    ::chmod(file.c_str(), 0640);
    EXPECT_EQ(server::readTokens(file), (std::vector<std::string>{"secret"}));
    ::chmod(file.c_str(), 0644);
    EXPECT_THROW(server::readTokens(file), Exception);
    writeFile(file, "two words\n");
    ::chmod(file.c_str(), 0600);
    // The mode is strict again here, so the refusal comes from the content: a token is one word on
    // its line.
    EXPECT_THROW(server::readTokens(file), Exception);
    // Blank lines hold no token, and a file without a token is an error rather than an empty list.
    writeFile(file, "\n\n");
    EXPECT_THROW(server::readTokens(file), Exception);
    EXPECT_THROW(server::readTokens(folder.file("none")), Exception);
}

// As a Secret rolls: old and new, then the new alone; a file that breaks meanwhile keeps what
// was read.
TEST(TokenFileTest, TheTokensAreReadAgainWhenTheFileChanges) {
    TemporaryFolder folder;
    const std::string file = folder.file("token");
    writeFile(file, "old\n");
    ::chmod(file.c_str(), 0600);
    server::TokenFile tokens(file);
    EXPECT_TRUE(tokens.accepts("old"));
    EXPECT_FALSE(tokens.accepts("new"));
    // Writes a second file and renames it over the first, so a reader meets either the old text or
    // the new and not a half-written one.
    const auto replace = [&](const std::string& text) {
        writeFile(folder.file("next"), text);
        ::chmod(folder.file("next").c_str(), 0600);
        fs::rename(folder.file("next"), file);
    };
    // Two tokens, one on each line, are valid together, and the carriage returns do not become
    // part of them.
    replace("old\r\nnew\r\n");
    EXPECT_TRUE(tokens.accepts("old") && tokens.accepts("new"));
    // A token must match whole: the beginning of one, the two joined by a line break and an empty
    // one are turned away.
    EXPECT_FALSE(tokens.accepts("ol") || tokens.accepts("old\nnew") || tokens.accepts(""));
    replace("new\n");
    EXPECT_FALSE(tokens.accepts("old"));
    EXPECT_TRUE(tokens.accepts("new"));
    // The changed file holds no token. That neither locks out the token in use nor lets in an
    // empty one; the same goes for the file's removal below.
    replace("");
    EXPECT_TRUE(tokens.accepts("new"));
    fs::remove(file);
    EXPECT_TRUE(tokens.accepts("new"));
}

TEST(ZipStreamTest, ReadInSmallPiecesItIsAZipOfEveryEntry) {
    TemporaryFolder folder;
    std::string big(300 * 1024, '\0');
    // The pattern repeats every 251 bytes, a prime, so it does not line up with blocks of a round
    // size. A block lost, doubled or swapped would show in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    writeFile(folder.file("Image_001.jpg"), big);
    writeFile(folder.file("Image_002.jpg"), "");
    // An entry takes its content from the file named second or, when that is empty, from the text
    // given third.
    server::ZipStream zip({{"Image_001.jpg", folder.file("Image_001.jpg"), {}},
                           {"Image_002.jpg", folder.file("Image_002.jpg"), {}},
                           {"pictures.json", {}, "{\"slides\":2}\n"}});
    std::string bytes;
    // Far smaller than the first picture, so the archive has to keep its place within an entry
    // from one read to the next.
    char piece[1000];
    for (std::size_t got; (got = zip.read(piece, sizeof piece)) > 0;) bytes.append(piece, got);
    // Once the end is reached, a further read gives 0 again instead of failing or starting over.
    EXPECT_EQ(zip.read(piece, sizeof piece), 0u);

    // The archive is read back with libarchive from memory, so the names and contents compared
    // below are those a ZIP reader would find.
    archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    ASSERT_EQ(archive_read_open_memory(reader, bytes.data(), bytes.size()), ARCHIVE_OK);
    std::map<std::string, std::string> entries;
    archive_entry* entry;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        std::string data;
        for (ssize_t got; (got = archive_read_data(reader, piece, sizeof piece)) > 0;)
            data.append(piece, static_cast<std::size_t>(got));
        entries[archive_entry_pathname(entry)] = data;
    }
    archive_read_free(reader);
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{"Image_001.jpg", big},
                                                           {"Image_002.jpg", ""},
                                                           {"pictures.json", "{\"slides\":2}\n"}}));
    // A file gone before it is sent fails the archive, never a short one told whole.
    server::ZipStream broken({{"gone.jpg", folder.file("gone.jpg"), {}}});
    // Building the stream did not look for the file, so its absence comes out at the first read.
    EXPECT_THROW(broken.read(piece, sizeof piece), Exception);
}

TEST(MetricsTest, CountsInPrometheusText) {
    server::Metrics metrics;
    metrics.answered(200);
    metrics.answered(200);
    metrics.answered(429);
    // Three pictures in 1.5 seconds; the deck after it fails, having used 40 seconds and given
    // none.
    metrics.converted("ok", 3, 1.5);
    metrics.converted("damaged", 0, 40);
    metrics.restarted();
    // The four gauges in order: decks waiting, converters busy, converters up and uploads in
    // flight.
    const std::string text = metrics.text({1, 2, 4, 3});
    // Buckets of a histogram are cumulative. The deck of 1.5 seconds is above the bound of 1 and
    // within 2, and the one of 40 joins it in the bound of 60, so that bucket holds 2. The sum is
    // 1.5 + 40 = 41.5.
    for (const char* line :
         {"vistrello_requests_total{code=\"200\"} 2\n",
          "vistrello_requests_total{code=\"429\"} 1\n", "vistrello_decks_total{result=\"ok\"} 1\n",
          "vistrello_decks_total{result=\"damaged\"} 1\n", "vistrello_pictures_total 3\n",
          "vistrello_queue_depth 1\n", "vistrello_uploads_in_flight 3\n",
          "vistrello_converters_busy 2\n", "vistrello_converters_up 4\n",
          "vistrello_converter_restarts_total 1\n",
          "vistrello_conversion_seconds_bucket{le=\"1\"} 0\n",
          "vistrello_conversion_seconds_bucket{le=\"2\"} 1\n",
          "vistrello_conversion_seconds_bucket{le=\"60\"} 2\n",
          "vistrello_conversion_seconds_bucket{le=\"+Inf\"} 2\n",
          "vistrello_conversion_seconds_sum 41.5\n", "vistrello_conversion_seconds_count 2\n",
          "# TYPE vistrello_conversion_seconds histogram\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// A redis-server of the test's own on a free loopback port, keeping nothing on disk.
class RedisServer {
public:
    // Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
    // probe is closed before the server starts, because the server has to bind that port itself.
    RedisServer() {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(probe);
        port_ = ntohs(address.sin_port);
        ChildSpec spec;
        spec.arguments = {"redis-server", "--bind", "127.0.0.1",    "--port", std::to_string(port_),
                          "--save",       "",       "--appendonly", "no",     "--dir",
                          folder_.path()};
        process_ = ChildProcess(spec);
        // Up to 300 tries 100 ms apart, about half a minute. Each uses a new socket, since one
        // whose connect has failed cannot be relied on for another attempt.
        for (int tries = 0; tries < 300; ++tries) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool up =
                ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(client);
            if (up) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // A non-fatal failure, because the fatal ones return from the function and cannot be used
        // in a constructor.
        ADD_FAILURE() << "redis-server did not listen";
    }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

private:
    // Declared before the process, so it is destroyed after it: the server is ended while its
    // folder still exists.
    TemporaryFolder folder_;
    int port_ = 0;
    ChildProcess process_;
};

TEST(RedisJobStoreTest, AJobIsTakenUpByOneStoreAloneAndOnlyOnceItsHolderIsGone) {
    RedisServer redis;
    TemporaryFolder work;
    const std::string kept(32, 'a'), halfMade(32, 'b');
    // Held by pointer, so the test can end this store at a chosen moment while the others live on.
    auto first = std::make_unique<server::RedisJobStore>(redis.url(), work.file("first"));
    std::ofstream(first->hold(kept) + "/deck") << "PK";
    // Hands the file to the store under its name. The stores here have separate work folders, so
    // this is how another one can come by the deck.
    first->keep(kept, "deck");
    first->save(kept, QJsonObject{{"state", "queued"}});
    // Gone before its record was written: no 202 was sent.
    std::ofstream(first->hold(halfMade) + "/deck") << "PK";
    first->keep(halfMade, "deck");
    server::RedisJobStore second(redis.url(), work.file("second")),
        third(redis.url(), work.file("third"));
    // Held by a living store: none takes it up, and each tells it.
    EXPECT_TRUE(second.takeUp().empty());
    EXPECT_EQ(second.recordOf(kept).value_or(QJsonObject()).value("state").toString(), "queued");
    EXPECT_FALSE(second.ours(kept));
    // Only the holder may change a record; a store that merely sees the job is refused.
    EXPECT_THROW(second.save(kept, QJsonObject{{"state", "failed"}}), Exception);
    // Ends the holder and so frees its jobs for the other two.
    first.reset();
    // Both look at once; one of them has it.
    std::vector<std::pair<std::string, QJsonObject>> bySecond, byThird;
    // The second thread fills its own result and is joined before that is read, so the two
    // searches run against each other without sharing a variable.
    std::thread looking([&] { byThird = third.takeUp(); });
    bySecond = second.takeUp();
    looking.join();
    // Which store wins is left open. Exactly one job must come out of both searches together; the
    // roles below are then given by the result.
    ASSERT_EQ(bySecond.size() + byThird.size(), 1u);
    server::RedisJobStore& taker = bySecond.empty() ? third : second;
    server::RedisJobStore& other = bySecond.empty() ? second : third;
    const auto& left = bySecond.empty() ? byThird : bySecond;
    EXPECT_EQ(left[0].first, kept);
    EXPECT_EQ(left[0].second.value("state").toString(), "queued");
    // Read from the winner's own work folder, where the deck must have arrived although the first
    // store wrote it elsewhere.
    std::ifstream deck(taker.folderOf(kept) + "/deck");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(deck), {}), "PK");
    EXPECT_TRUE(taker.ours(kept));
    EXPECT_FALSE(other.ours(kept));
    // The job without a record stays unknown even though its deck had been handed over.
    EXPECT_FALSE(taker.recordOf(halfMade));
    EXPECT_TRUE(other.takeUp().empty());
    // Drops the deck from the holder's folder while the record stays visible to the other store,
    // until the removal takes that away as well.
    taker.empty(kept);
    EXPECT_FALSE(fs::exists(taker.folderOf(kept) + "/deck"));
    EXPECT_TRUE(other.recordOf(kept));
    taker.remove(kept);
    EXPECT_FALSE(other.recordOf(kept));
}

}  // namespace
}  // namespace vistrello::testing
