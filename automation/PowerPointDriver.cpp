#include "PowerPointDriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "FileReplacement.h"
#include "LateBound.h"
#include "OleError.h"

namespace vistrello {

namespace {

using namespace std::chrono_literals;

const std::u16string kProgId = u"PowerPoint.Application";

std::string upperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The extension with its dot, as the file-name routines split it: from the last dot
// of the name, not of the folder.
std::string extensionOf(const std::string& path) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}

}  // namespace

// In a shared folder the copy's name may already be a link planted by someone else.
void writeShowCopy(const std::string& from, const std::string& to) {
    const auto fail = [] { throw std::system_error(errno, std::generic_category()); };
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) fail();
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{source};
    FileReplacement copy(to);
    char buffer[1 << 16];
    for (ssize_t count; (count = ::read(source, buffer, sizeof buffer)) != 0;) {
        if (count < 0) fail();
        copy.write(buffer, static_cast<std::size_t>(count));
    }
    copy.commit();
}

bool needsShowCopy(const std::string& chosenPath) {
    return upperAscii(extensionOf(chosenPath)) == ".PPT";
}

std::string showCopyFileNameFor(const std::string& chosenPath) {
    return chosenPath.substr(0, chosenPath.find_last_of('/') + 1) + "QEL_PPT.pps";
}

PowerPointDriver::PowerPointDriver(const ClassRegistry& registry, ProgramState& state,
                                   KeyboardInput& keyboard, Wait wait)
    : registry_(registry), state_(state), keyboard_(keyboard), wait_(std::move(wait)) {}

void PowerPointDriver::makeShowCopy(const std::string& chosenPath) {
    state_.ShowCopyFileName = showCopyFileNameFor(chosenPath);
    // Going on would show an older copy left by an earlier job, or none at all.
    try {
        writeShowCopy(chosenPath, state_.ShowCopyFileName);
    } catch (const std::system_error& error) {
        throw EShowCopyError("Cannot write the show copy " + state_.ShowCopyFileName + ": " +
                             error.code().message() + "\nImpossible de créer la copie " +
                             state_.ShowCopyFileName);
    }
    state_.showCopies.insert(state_.ShowCopyFileName);
    state_.ShowFileName = state_.ShowCopyFileName;
}

void PowerPointDriver::attachOrStart() {
    CLSID clsid;
    DispatchPtr object;
    if (!FAILED(registry_.CLSIDFromProgID(kProgId, clsid)) &&
        !FAILED(registry_.GetActiveObject(clsid, object)) && object) {
        PowerPointApp_ = Variant(object);
        return;
    }
    HRESULT result = registry_.CLSIDFromProgID(kProgId, clsid);
    if (FAILED(result)) throw EOleSysError(result);
    std::string why;
    result = registry_.CoCreateInstance(clsid, object, why);
    if (FAILED(result)) throw EOleSysError(result, why);
    PowerPointApp_ = Variant(object);
}

void PowerPointDriver::openShow(const std::string& chosenPath, ShowLabels& labels) {
    if (needsShowCopy(chosenPath)) makeShowCopy(chosenPath);
    attachOrStart();
    setProperty(PowerPointApp_, "Visible", Variant(true));
    labels.showVersion(variantToText(getProperty(PowerPointApp_, "Version")));
    presentations_ = getProperty(PowerPointApp_, "Presentations");
    try {
        presentation_ = callMethod(presentations_, "Open", {Variant(toWide(state_.ShowFileName))});
    } catch (const EOleSysError& error) {
        // The user knows the file they chose, not its show copy.
        std::string message = error.what();
        if (state_.ShowFileName != chosenPath)
            for (auto at = message.find(state_.ShowFileName); at != std::string::npos;
                 at = message.find(state_.ShowFileName, at + chosenPath.size()))
                message.replace(at, state_.ShowFileName.size(), chosenPath);
        throw EOleSysError(error.errorCode(), message);
    }
    wait_(500ms);
    slides_ = getProperty(presentation_, "Slides");
    wait_(500ms);
    count_ = getProperty(slides_, "Count");
    labels.showSlideCount(variantToText(count_));
    showWindow_ = getProperty(presentation_, "SlideShowWindow");
    ShowView_ = getProperty(showWindow_, "View");
}

int PowerPointDriver::slideCount() const { return variantToInteger(count_); }

void PowerPointDriver::advance() { callMethod(ShowView_, "Next"); }

void PowerPointDriver::close() {
    callMethod(presentation_, "Close");
    keyboard_.pressEnter();
    callMethod(PowerPointApp_, "Quit");
    PowerPointApp_ = Variant();
    ShowView_ = Variant();
    showWindow_ = Variant();
    slides_ = Variant();
    presentation_ = Variant();
    presentations_ = Variant();
}

}  // namespace vistrello
