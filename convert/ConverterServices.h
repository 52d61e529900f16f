#pragma once

// What a converter works with, for all its decks on one private screen: one office, the
// screen's copy and its keyboard, and the screen laid out for each deck's pictures.

#include <QImage>
#include <memory>

#include "ClassRegistry.h"
#include "ConverterFolder.h"
#include "ImpressModule.h"
#include "KeyboardInput.h"
#include "PictureShape.h"
#include "PrivateScreen.h"
#include "ScreenSource.h"
#include "ShowLayout.h"
#include "ShowSync.h"

namespace vistrello::convert {

// Before each show, the screen's monitor becomes the one where its page paints the slide
// area of the pictures asked, edge to edge, or of a multiple of them to be scaled down.
class PictureLayout : public ShowLayout {
public:
    explicit PictureLayout(PrivateScreen& screen) : screen_(screen) {}
    // The pictures asked of the next decks (a side 0 to follow the page).
    void ask(PixelSize asked) { asked_ = asked; }
    void layOutFor(const impress::PageSize& page) override {
        picture_ = pictureFor(asked_, page);
        shown_ = shownFor(picture_, {screen_.width(), screen_.height()});
        fit_ = impress::fitShow(page, shown_.width, shown_.height);
        screen_.setMonitor(fit_.monitor);
    }
    // The last show's: its fit on the screen, the size it is painted at, the pictures' size.
    const impress::ShowFit& fit() const { return fit_; }
    PixelSize shown() const { return shown_; }
    PixelSize picture() const { return picture_; }
    // The picture of a copy of the screen: the slide's area, framed in black where its shape
    // is not the picture's, scaled down where it was shown larger.
    QImage pictureOf(const QImage& screen) const;

private:
    PrivateScreen& screen_;
    PixelSize asked_;
    PixelSize picture_, shown_;
    impress::ShowFit fit_;
};

struct ConverterServices {
    // None for a screen that is the pictures' own. First: the office is told of it, and goes
    // before it.
    std::unique_ptr<PictureLayout> layout;
    ClassRegistry registry;
    std::shared_ptr<ShowSync> show;
    // The office's module, where it is the real one.
    std::shared_ptr<ImpressModule> office;
    std::unique_ptr<KeyboardInput> keyboard;
    std::unique_ptr<ScreenSource> screen;
    // The sound server the office plays into ("unix:PATH"); empty for none.
    std::string soundServer;
};

// The real services on `screen`, with the office's profile in `folder` and its data bounded
// by `dataLimit` bytes, in a sandbox of its own unless `inContainer` says the container is
// one. The screen becomes this process's display (DISPLAY and XAUTHORITY):
// the office it starts and every connection it opens go there.
// The office plays its sounds into `soundServer`, when there is one.
std::unique_ptr<ConverterServices> makeConverterServices(PrivateScreen& screen,
                                                         const ConverterFolder& folder,
                                                         unsigned long long dataLimit,
                                                         bool inContainer,
                                                         const std::string& soundServer = {});

}  // namespace vistrello::convert
