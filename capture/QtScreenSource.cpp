/*
 * Copies the primary screen through Qt into a surface the caller owns, whose width and height set
 * the extent requested. Without a primary screen the size is an invalid QSize and the surface
 * stays untouched.
 */
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include "ScreenSource.h"

namespace vistrello {

namespace {

class QtScreenSource : public ScreenSource {
public:
    QSize primaryScreenSize() override {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->geometry().size() * screen->devicePixelRatio() : QSize();
    }

    void copyScreen(QImage& surface) override {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        const QImage copy =
            screen->grabWindow(0, 0, 0, surface.width(), surface.height()).toImage();
        QPainter painter(&surface);
        // Source mode overwrites the surface's pixels instead of blending with the previous
        // picture.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, copy);
    }
};

}  // namespace

std::unique_ptr<ScreenSource> systemScreen() { return std::make_unique<QtScreenSource>(); }

}  // namespace vistrello
