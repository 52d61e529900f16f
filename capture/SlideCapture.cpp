#include "SlideCapture.h"

#include <algorithm>
#include <chrono>

#include "JpegWriter.h"

namespace vistrello {

using namespace std::chrono_literals;

SlideCapture::SlideCapture(ScreenSource& screen, ShowSync& show, TClipboard& clipboard,
                           QImage& surface, Wait wait, std::function<void()> processMessages,
                           ImageNameFor imageNameFor)
    : screen_(screen),
      show_(show),
      clipboard_(clipboard),
      surface_(surface),
      wait_(std::move(wait)),
      processMessages_(std::move(processMessages)),
      imageNameFor_(std::move(imageNameFor)) {}

SlideCapture::~SlideCapture() { end(); }

void SlideCapture::begin() {
    if (open_) return;
    clipboard_.Open();
    open_ = true;
}

void SlideCapture::end() {
    if (!open_) return;
    open_ = false;
    clipboard_.Close();
}

void SlideCapture::capture(int slide, QImage& captureBitmap) {
    wait_(500ms);
    // Normally long painted after the wait; a copy of anything but the show is dropped.
    show_.waitUntilSlidePainted();
    const ScreenRect monitor = screen_.primaryMonitor();
    const unsigned long showWindow = show_.waitUntilShowCovers(monitor);
    screen_.copyScreen(monitor, showWindow, surface_);
    show_.confirmSlideShown();
    clipboard_.setBitmap(surface_);
    processMessages_();
    // The copy on the clipboard is the surface: its picture is encoded during the wait,
    // which still lasts 500 ms from here (a 4K picture takes about 100 ms to encode).
    const auto waitBegun = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> bytes;
    std::string encodingFailure;
    try {
        bytes = encodeJpeg(surface_);
    } catch (const std::exception& error) {
        const std::string lead = "Cannot encode the picture: ";
        encodingFailure = error.what();
        if (encodingFailure.rfind(lead, 0) == 0) encodingFailure.erase(0, lead.size());
    }
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - waitBegun);
    wait_(std::max(500ms - spent, 0ms));
    captureBitmap = clipboard_.bitmap();
    // Another program may have taken the clipboard meanwhile: what it gave is then not
    // this slide. The picture is our own copy, and the clipboard gets it back.
    if (!clipboard_.holdsOurBitmap()) {
        captureBitmap = surface_;
        clipboard_.setBitmap(surface_);
    }

    const PictureFile file = imageNameFor_(slide);
    // A failed picture must not stop the others; the job reports them at its end. Either
    // way the picture is the surface's pixels, whose bytes were made during the wait.
    try {
        if (!encodingFailure.empty())
            throw EJpegError("Cannot write " + file.path + ": " + encodingFailure);
        writeJpeg(bytes, file);
    } catch (const std::exception& error) {
        if (failures_.count++ == 0) {
            failures_.firstFile = file.path;
            failures_.firstReason = error.what();
        }
    }
}

}  // namespace vistrello
