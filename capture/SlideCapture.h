#pragma once

#include <QImage>
#include <functional>

#include "Clipboard.h"
#include "JpegWriter.h"
#include "ScreenSource.h"
#include "ShowSync.h"
#include "Wait.h"

namespace vistrello {

// Copies the primary monitor into `surface` once the show says its slide is painted and
// covers the monitor, and checks that it was still showing that slide.
void copyShownSlide(ScreenSource& screen, ShowSync& show, QImage& surface);

// Copies the whole primary screen once per slide, passes it through the clipboard and
// writes it as a JPEG file. The clipboard stays open from begin() to end(), or until the
// capture is destroyed when the job ends early.
class SlideCapture {
public:
    SlideCapture(ScreenSource& screen, ShowSync& show, TClipboard& clipboard, QImage& surface,
                 Wait wait, std::function<void()> processMessages);
    ~SlideCapture();
    SlideCapture(const SlideCapture&) = delete;
    SlideCapture& operator=(const SlideCapture&) = delete;

    void begin();
    // Throws EJpegError, once the clipboard has the picture, when only writing it failed.
    void capture(const PictureFile& file, QImage& captureBitmap);
    void end();

private:
    ScreenSource& screen_;
    ShowSync& show_;
    TClipboard& clipboard_;
    QImage& surface_;
    Wait wait_;
    std::function<void()> processMessages_;
    bool open_ = false;
};

}  // namespace vistrello
