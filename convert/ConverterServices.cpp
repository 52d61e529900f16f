#include "ConverterServices.h"

#include <QPainter>
#include <cstdlib>

#include "ImpressServer.h"

namespace vistrello::convert {

namespace {

// The show's picture: the slide's area of the screen's copy, where the show's layout puts
// it, with black around it where the page's ratio is not the picture's.
QImage framed(const QImage& screen, const impress::ShowFit& fit, PixelSize shown) {
    const QRect slide(fit.slide.x, fit.slide.y, fit.slide.width, fit.slide.height);
    if (slide.size() == QSize(shown.width, shown.height)) return screen.copy(slide);
    QImage picture(shown.width, shown.height, screen.format());
    picture.fill(Qt::black);
    QPainter painter(&picture);
    painter.drawImage(QPoint(fit.inPicture.x, fit.inPicture.y), screen, slide);
    return picture;
}

// The picture asked, from the show's: scaled down by area, where it was shown larger.
QImage sized(const QImage& shown, PixelSize picture) {
    if (shown.size() == QSize(picture.width, picture.height)) return shown;
    return shown.scaled(picture.width, picture.height, Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

}  // namespace

QImage PictureLayout::pictureOf(const QImage& screen) const {
    return sized(framed(screen, fit_, shown_), picture_);
}

std::unique_ptr<ConverterServices> makeConverterServices(PrivateScreen& screen,
                                                         const ConverterFolder& folder,
                                                         unsigned long long dataLimit,
                                                         bool inContainer,
                                                         const std::string& soundServer) {
    ::setenv("DISPLAY", screen.display().c_str(), 1);
    ::setenv("XAUTHORITY", screen.authority().c_str(), 1);
    if (soundServer.empty()) {
        ::unsetenv("PULSE_SERVER");
        ::unsetenv("PULSE_LATENCY_MSEC");
    } else {
        ::setenv("PULSE_SERVER", soundServer.c_str(), 1);
        // What it plays is heard at once, not after the fifth of a second a player buffers.
        ::setenv("PULSE_LATENCY_MSEC", "20", 1);
    }
    auto services = std::make_unique<ConverterServices>();
    services->soundServer = soundServer;
    services->layout = std::make_unique<PictureLayout>(screen);
    const auto office = registerImpressServer(services->registry, defaultImpressModulePath());
    office->useProfileFolder(folder.profile());
    // Decks come from strangers: their office sees its folder, the screen and the user's
    // fonts, and no network, and its memory is bounded.
    std::vector<std::string> readOnly = {"/tmp/.X11-unix/X" + screen.display().substr(1),
                                         screen.authority()};
    for (std::string& fonts : impress::userFontFolders()) readOnly.push_back(std::move(fonts));
    if (inContainer)
        office->confineOffice({{}, {}, dataLimit, true});
    else
        office->confineOffice({folder.path(), std::move(readOnly), dataLimit});
    office->layOutEachShow(services->layout.get());
    services->show = office;
    services->office = office;
    services->keyboard = systemKeyboard(
        [show = services->show](long processId) { return show->isShowProgram(processId); });
    services->screen = systemScreen();
    return services;
}

}  // namespace vistrello::convert
