#include "SlideCapture.h"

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
    wait_(500ms);
    captureBitmap = clipboard_.bitmap();
    // Another program may have taken the clipboard meanwhile: what it gave is then not
    // this slide. The picture is our own copy, and the clipboard gets it back.
    if (!clipboard_.holdsOurBitmap()) {
        captureBitmap = surface_;
        clipboard_.setBitmap(surface_);
    }

    const PictureFile file = imageNameFor_(slide);
    // A failed picture must not stop the others; the job reports them at its end.
    try {
        saveJpeg(captureBitmap, file);
    } catch (const std::exception& error) {
        if (failures_.count++ == 0) {
            failures_.firstFile = file.path;
            failures_.firstReason = error.what();
        }
    }
}

}  // namespace vistrello
