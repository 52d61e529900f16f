#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ScreenSource.h"

namespace vistrello {

namespace {

// Whether the root window's pixels are laid out as QImage::Format_RGB32, so that the
// server's reply can become the surface's memory without a copy.
bool rootIsRgb32(const xcb_setup_t* setup, const xcb_screen_t* screen) {
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || screen->root_depth != 24)
        return false;
    const xcb_format_t* format = xcb_setup_pixmap_formats(setup);
    for (int i = 0; i < xcb_setup_pixmap_formats_length(setup); ++i, ++format)
        if (format->depth == 24) return format->bits_per_pixel == 32 && format->scanline_pad == 32;
    return false;
}

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

class X11ScreenSource : public ScreenSource {
public:
    X11ScreenSource() : connection_(xcb_connect(nullptr, &screenNumber_)) {
        if (xcb_connection_has_error(connection_)) return;
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber_ && it.rem; ++i) xcb_screen_next(&it);
        if (it.rem && rootIsRgb32(setup, it.data)) root_ = it.data->root;
    }
    ~X11ScreenSource() override { xcb_disconnect(connection_); }
    X11ScreenSource(const X11ScreenSource&) = delete;
    X11ScreenSource& operator=(const X11ScreenSource&) = delete;

    QSize primaryScreenSize() override {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->geometry().size() * screen->devicePixelRatio() : QSize();
    }

    // One frame per slide at most: the reply is the new surface, and the old one is freed
    // as soon as the clipboard lets go of it.
    void copyScreen(QImage& surface) override {
        if (root_ &&
            (copyWindow(root_, surface) || copyWindow(topWindowCovering(surface.size()), surface)))
            return;
        copyThroughQt(surface);
    }

private:
    // Under a Wayland compositor the X root window has no pixels (Xwayland is rootless);
    // what the screen shows full-screen is then the top-most window covering it.
    xcb_window_t topWindowCovering(QSize size) {
        ReplyPtr<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
        if (!tree) return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        std::vector<xcb_get_window_attributes_cookie_t> attributes;
        std::vector<xcb_get_geometry_cookie_t> geometries;
        for (int i = 0; i < count; ++i) {
            attributes.push_back(xcb_get_window_attributes(connection_, children[i]));
            geometries.push_back(xcb_get_geometry(connection_, children[i]));
        }
        xcb_window_t found = 0;
        // Children come bottom first.
        for (int i = count - 1; i >= 0; --i) {
            ReplyPtr<xcb_get_window_attributes_reply_t> attribute(
                xcb_get_window_attributes_reply(connection_, attributes[i], nullptr));
            ReplyPtr<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(connection_, geometries[i], nullptr));
            if (found || !attribute || !geometry) continue;
            if (attribute->map_state == XCB_MAP_STATE_VIEWABLE && geometry->depth >= 24 &&
                geometry->x == 0 && geometry->y == 0 && geometry->width >= size.width() &&
                geometry->height >= size.height())
                found = children[i];
        }
        return found;
    }

    bool copyWindow(xcb_window_t window, QImage& surface) {
        if (!window) return false;
        const int width = surface.width();
        const int height = surface.height();
        xcb_get_image_cookie_t cookie = xcb_get_image(
            connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<std::uint16_t>(width),
            static_cast<std::uint16_t>(height), ~0u);
        // Fails when the screen has just shrunk below the surface, or on a rootless root.
        xcb_get_image_reply_t* reply = xcb_get_image_reply(connection_, cookie, nullptr);
        if (!reply) return false;
        auto* pixels = reinterpret_cast<std::uint32_t*>(xcb_get_image_data(reply));
        const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (static_cast<std::size_t>(xcb_get_image_data_length(reply)) < count * 4) {
            std::free(reply);
            return false;
        }
        // The server leaves the padding byte undefined; RGB32 wants it opaque.
        for (std::size_t i = 0; i < count; ++i) pixels[i] |= 0xff000000u;
        surface = QImage(
            reinterpret_cast<uchar*>(pixels), width, height, width * 4, QImage::Format_RGB32,
            [](void* memory) { std::free(memory); }, reply);
        return true;
    }

    static void copyThroughQt(QImage& surface) {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        const QImage copy =
            screen->grabWindow(0, 0, 0, surface.width(), surface.height()).toImage();
        QPainter painter(&surface);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, copy);
    }

    int screenNumber_ = 0;
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

}  // namespace

std::unique_ptr<ScreenSource> systemScreen() { return std::make_unique<X11ScreenSource>(); }

}  // namespace vistrello
