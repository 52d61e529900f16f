/*
 * Gathers one HTTP request into a Request and turns it into a conversion job. libmicrohttpd hands
 * form parts to formField and address parameters to queryArgument; both fill the same fields, and
 * the deck's bytes go straight to a file in the request's folder. A fault on the way is recorded
 * by refuse while the callbacks go on returning MHD_YES, so an answer can be given with the
 * reason. deckJob then reads the fields, checks them against the server's bounds and throws EUsage
 * where they do not fit. The folder, with deck and pictures, lives as long as the Request.
 */
#include "ServerRequest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "DeckRequest.h"
#include "HttpAnswers.h"
#include "PictureService.h"

namespace vistrello::server {

namespace {

// In bytes, for the whole value of a form field and not for one piece of it.
constexpr std::size_t kLongestField = 1024;

// What a request may ask of its pictures, as fields of its form or parameters of its address.
constexpr const char* kOptions =
    "size, width, height, prefix, steps, format, quality, slides, hidden, timeout, callback, "
    "video, fps, click_seconds and mute";
// These names must match the list in kOptions, which clients read in the refusal. A new option
// also needs a line in deckJob if it is to reach the conversion.
bool isOption(const std::string& name) {
    return name == "size" || name == "width" || name == "height" || name == "prefix" ||
           name == "steps" || name == "format" || name == "quality" || name == "slides" ||
           name == "hidden" || name == "timeout" || name == "callback" || name == "video" ||
           name == "fps" || name == "click_seconds" || name == "mute";
}

// Returns whether the text is a known word, and puts its meaning in value; the comma assigns
// first, then returns true. An empty text counts as false, and an unknown word leaves value as it
// was.
bool flag(const std::string& text, bool& value) {
    const std::string word = lowered(text);
    if (word == "true" || word == "1" || word == "yes") return value = true, true;
    if (word == "false" || word == "0" || word == "no" || word.empty()) return value = false, true;
    return false;
}

}  // namespace

// The post processor goes before the descriptor that formField writes to. The folder takes the
// deck and the pictures with it, so answers must be done with them by now; errors are dropped, as
// a destructor should not throw. The service is told last and so has to outlive its requests.
Request::~Request() {
    if (form) MHD_destroy_post_processor(form);
    if (deckFd >= 0) ::close(deckFd);
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    service->forget(*this);
}

// The first reason stays and later ones are dropped, so the client hears of the original fault and
// not of its consequences.
void Request::refuse(FailureKind why, const std::string& reason) {
    if (!refusal) refusal.emplace(why, reason);
}

// After a refusal the rest of the body is discarded. One call may store only part of the data, so
// the loop goes on from done, and an interrupted call is repeated.
void Request::write(const char* data, std::size_t size) {
    if (refusal) return;
    for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = ::write(deckFd, data + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            refuse(FailureKind::Failed,
                   std::string("the deck could not be stored: ") + std::strerror(errno));
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

bool Request::openDeck(const std::string& name) {
    // The name is tested too: after a failed open the descriptor is still -1, but a deck was
    // already sent.
    if (deckFd >= 0 || !deckName.empty()) {
        refuse(FailureKind::Usage, "one deck a request");
        return false;
    }
    deckName = baseName(name);
    if (deckName.empty() || !convert::isUtf8(deckName) || deckName.size() > 255) {
        refuse(FailureKind::Usage, "the deck's file name is missing, or is no UTF-8 name");
        return false;
    }
    // The client's name goes no further than the report: the file is ours to name, and what
    // it is its content says.
    deckPath = folder + "/deck";
    // O_EXCL fails rather than reuse a file already there, O_CLOEXEC keeps the descriptor from
    // converters started meanwhile, and 0600 leaves the deck to the server's own user.
    deckFd = ::open(deckPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (deckFd < 0) {
        refuse(FailureKind::Failed,
               std::string("the deck could not be stored: ") + std::strerror(errno));
        return false;
    }
    return true;
}

MHD_Result formField(void* cls, MHD_ValueKind, const char* key, const char* filename, const char*,
                     const char*, const char* data, uint64_t offset, size_t size) {
    auto& request = *static_cast<Request*>(cls);
    const std::string name = key ? key : "";
    // Each part begins at offset 0; the rest of a part comes in pieces after it.
    const bool first = offset == 0;
    if (name == "deck") {
        // Tested before openDeck so that the message names the field; the refusal then keeps
        // openDeck from running.
        if (first && (request.deckFd >= 0 || !request.deckName.empty()))
            request.refuse(FailureKind::Usage,
                           "the field 'deck' is sent twice: one deck a request");
        // A part with no file name is a deck all the same: its content says its kind.
        if (first && !request.refusal &&
            !request.openDeck(filename && *filename ? filename : "deck"))
            return MHD_YES;
        // For a second deck the descriptor is still the first one's, but write does nothing after
        // a refusal, so the two never mix.
        if (request.deckFd >= 0) request.write(data, size);
    } else if (isOption(name)) {
        // Only the first piece is tested, as the entry it creates is there for every later piece
        // of the same value.
        if (first && request.fields.contains(name))
            request.refuse(FailureKind::Usage, "the field '" + name + "' is given twice");
        // The entry is created even for an empty value, so the field counts as given.
        std::string& value = request.fields[name];
        // With 1000 bytes held, a piece of 24 fits and one of 25 is refused.
        if (value.size() + size > kLongestField)
            request.refuse(FailureKind::Usage, "the field '" + name + "' is too long");
        else
            value.append(data, size);
    } else {
        request.refuse(FailureKind::Usage,
                       "an unknown field '" + name + "' (deck, " + kOptions + " are known)");
    }
    return MHD_YES;
}

// With their sizes: a value's NUL is kept, for the rules to refuse.
MHD_Result queryArgument(void* cls, MHD_ValueKind, const char* key, size_t keySize,
                         const char* value, size_t valueSize) {
    auto& request = *static_cast<Request*>(cls);
    const std::string name = key ? std::string(key, keySize) : "";
    if (isOption(name) || name == "filename") {
        // A name in both the form and the address is refused as well, since they share the fields.
        if (request.fields.contains(name))
            request.refuse(FailureKind::Usage, "the parameter '" + name + "' is given twice");
        request.fields[name] = value ? std::string(value, valueSize) : "";
    } else {
        request.refuse(FailureKind::Usage, "an unknown parameter '" + name + "' (filename, " +
                                               kOptions + " are known)");
    }
    return MHD_YES;
}

convert::ConvertDeck deckJob(const Request& request, const ServerOptions& options) {
    // The client knows its deck by its own name, and its pictures by theirs alone.
    convert::ConvertDeck job{
        request.deckPath, request.folder + "/pictures", {}, request.deckName, ""};
    // An absent field gives nullopt, an empty one an empty string; the two are passed on as
    // different things.
    const auto given = [&](const char* key) {
        const auto found = request.fields.find(key);
        return found == request.fields.end() ? std::nullopt : std::optional(found->second);
    };
    convert::AskedPictures asked;
    asked.size = given("size");
    asked.width = given("width");
    asked.height = given("height");
    // One side, and the slide's shape gives the other; both are a size.
    if (asked.width && asked.height && !asked.size)
        throw convert::EUsage("a width and a height: one side, or size=WxH for both");
    asked.prefix = given("prefix");
    // Dereferencing given is sound here: flag accepts the default 'false', so it can fail only on
    // a field that was sent.
    if (!flag(given("steps").value_or("false"), asked.steps))
        throw convert::EUsage("invalid steps '" + *given("steps") + "': it is true or false");
    asked.format = given("format");
    asked.quality = given("quality");
    asked.slides = given("slides");
    asked.hidden = given("hidden");
    asked.video = given("video");
    asked.fps = given("fps");
    asked.clickSeconds = given("click_seconds");
    if (!flag(given("mute").value_or("false"), asked.mute))
        throw convert::EUsage("invalid mute '" + *given("mute") + "': it is true or false");
    // No request field sets this bound; it comes from the server alone, and only when a video is
    // asked for.
    if (asked.video) asked.maxVideoSeconds = std::to_string(options.maxVideoSeconds);
    convert::applyAsked(asked, job.options);
    // A client may give its deck less time than the server's bound, never more.
    job.options.timeout = options.timeout;
    // With a server bound of 60, '30' gives 30 seconds, while '90' is refused and not lowered to
    // 60.
    if (const auto asked = given("timeout")) {
        job.options.timeout = convert::positive(QString::fromStdString(*asked), "timeout");
        if (job.options.timeout > options.timeout)
            throw convert::EUsage("invalid timeout '" + *asked + "': it is at most the server's " +
                                  std::to_string(options.timeout) + " seconds");
    }
    // Set after applyAsked, so the server's limits stand whatever the client's fields put in the
    // options.
    job.options.memory = options.memory;
    job.options.maxPictures = options.maxPictures;
    return job;
}

}  // namespace vistrello::server
