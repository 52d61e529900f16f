/*
 * Fakes the screen and the waits, and gives tests files on disk. Copies and waits report to the
 * call log they are handed, so sharing one log shows their order. A temporary folder lives as long
 * as its object, and the two file helpers pass bytes unchanged.
 */
#include "FakeDesktop.h"

#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vistrello::testing {

void FakeScreen::copyScreen(const ScreenRect& area, unsigned long showWindow, QImage& surface) {
    log_->calls.push_back("copy screen");
    // The count rises before the check, so a failed copy still uses up its colour and its entry in
    // nextSizes.
    if (static_cast<int>(++next_) == failsAtCopy) throw EScreenCopyError("the X server refused");
    copiedWindow = showWindow;
    surface = QImage(area.width, area.height, QImage::Format_RGB32);
    surface.fill(colours_.empty() ? QColor(Qt::black) : colours_[(next_ - 1) % colours_.size()]);
    // Changes the monitor only after the surface is made: copy 1 keeps the old size, copy 2's
    // caller sees nextSizes[0].
    if (next_ - 1 < nextSizes.size())
        monitor_ = {0, 0, nextSizes[next_ - 1].width(), nextSizes[next_ - 1].height()};
}

Wait recordingWait(std::shared_ptr<CallLog> log) {
    return [log](std::chrono::milliseconds duration) {
        log->calls.push_back("wait " + std::to_string(duration.count()));
    };
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vistrello-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code error;
    // Without write permission a folder cannot be emptied, so the owner's rights are restored
    // first.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path_, error);
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace vistrello::testing
