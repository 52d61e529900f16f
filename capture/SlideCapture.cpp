#include "SlideCapture.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "JpegWriter.h"

namespace vistrello {

using namespace std::chrono_literals;

SlideCapture::SlideCapture(ScreenSource& screen, ShowSync& show, TClipboard& clipboard,
                           QImage& surface, Wait wait, std::function<void()> processMessages)
    : screen_(screen),
      show_(show),
      clipboard_(clipboard),
      surface_(surface),
      wait_(std::move(wait)),
      processMessages_(std::move(processMessages)) {}

void copyShownSlide(ScreenSource& screen, ShowSync& show, QImage& surface) {
    show.waitUntilSlidePainted();
    const ScreenRect monitor = screen.primaryMonitor();
    const unsigned long showWindow = show.waitUntilShowCovers(monitor);
    screen.copyScreen(monitor, showWindow, surface);
    show.confirmSlideShown();
}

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

void SlideCapture::capture(const PictureFile& file, QImage& captureBitmap) {
    wait_(500ms);
    // Normally long painted after the wait; a copy of anything but the show is dropped.
    copyShownSlide(screen_, show_, surface_);
    clipboard_.setBitmap(surface_);
    processMessages_();
    // The copy on the clipboard is the surface: its picture is encoded during the wait,
    // which still lasts 500 ms from here (a 4K picture takes about 100 ms to encode).
    const auto waitBegun = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> bytes;
    std::exception_ptr encodingFailure;
    try {
        bytes = encodeJpegFor(surface_, file);
    } catch (const std::exception&) {
        encodingFailure = std::current_exception();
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

    // The picture is the surface's pixels, whose bytes were made during the wait.
    if (encodingFailure) std::rethrow_exception(encodingFailure);
    writeJpeg(bytes, file);
}

}  // namespace vistrello
