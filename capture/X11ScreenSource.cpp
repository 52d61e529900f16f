#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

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

// The server leaves the padding byte undefined; RGB32 wants it opaque.
void makeOpaque(void* pixels, std::size_t count) {
    auto* pixel = static_cast<std::uint32_t*>(pixels);
    for (std::size_t i = 0; i < count; ++i) pixel[i] |= 0xff000000u;
}

// Memory the X server writes the copy into. Its pictures are the surface, the clipboard's
// and the one being encoded, all the previous slide's until the next copy: so one frame is
// held, not two. The memory goes once the last of them lets go of it.
class SharedFrame {
public:
    SharedFrame(xcb_connection_t* connection, std::size_t bytes) : bytes_(bytes) {
        id_ = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id_ < 0) return;
        void* memory = ::shmat(id_, nullptr, 0);
        if (memory != reinterpret_cast<void*>(-1)) {
            memory_ = static_cast<uchar*>(memory);
            segment_ = xcb_generate_id(connection);
            xcb_generic_error_t* error =
                xcb_request_check(connection, xcb_shm_attach_checked(connection, segment_, id_, 0));
            attached_ = !error;
            std::free(error);
        }
        // Gone from the system once both sides have let go of it.
        ::shmctl(id_, IPC_RMID, nullptr);
    }
    ~SharedFrame() {
        if (memory_) ::shmdt(memory_);
    }
    SharedFrame(const SharedFrame&) = delete;
    SharedFrame& operator=(const SharedFrame&) = delete;

    bool usable() const { return attached_; }
    std::size_t bytes() const { return bytes_; }
    xcb_shm_seg_t segment() const { return segment_; }
    uchar* memory() const { return memory_; }

private:
    std::size_t bytes_;
    int id_ = -1;
    uchar* memory_ = nullptr;
    xcb_shm_seg_t segment_ = 0;
    bool attached_ = false;
};

class X11ScreenSource : public ScreenSource {
public:
    X11ScreenSource() : connection_(xcb_connect(nullptr, &screenNumber_)) {
        if (xcb_connection_has_error(connection_)) return;
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber_ && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) return;
        screen_ = it.data;
        rgb32_ = rootIsRgb32(setup, screen_);
        const xcb_query_extension_reply_t* randr =
            xcb_get_extension_data(connection_, &xcb_randr_id);
        if (randr && randr->present) {
            ReplyPtr<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
                connection_, xcb_randr_query_version(connection_, 1, 5), nullptr));
            monitors_ = version && (version->major_version > 1 || version->minor_version >= 5);
        }
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection_, &xcb_shm_id);
        sharedMemory_ = shm && shm->present;
        // A rootless Xwayland refuses to give its root window's pixels (it has none), and
        // its shared-memory copy of them is black.
        ReplyPtr<xcb_get_image_reply_t> probe(xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0, 1, 1, ~0u),
            nullptr));
        rootHasPixels_ = probe != nullptr;
    }
    // The server lets go of its side of the frames with the connection.
    ~X11ScreenSource() override { xcb_disconnect(connection_); }
    X11ScreenSource(const X11ScreenSource&) = delete;
    X11ScreenSource& operator=(const X11ScreenSource&) = delete;

    // Asked of the server at every call: the user may plug in a projector or change the
    // resolution between two slides.
    ScreenRect primaryMonitor() override {
        if (!screen_) throw EScreenCopyError("Cannot reach the X display to copy the screen");
        if (monitors_) {
            ReplyPtr<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
                connection_, xcb_randr_get_monitors(connection_, screen_->root, 1), nullptr));
            if (reply) {
                ScreenRect first, primary;
                for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                     xcb_randr_monitor_info_next(&it)) {
                    const ScreenRect rect{it.data->x, it.data->y, it.data->width, it.data->height};
                    if (first.empty()) first = rect;
                    if (it.data->primary && primary.empty()) primary = rect;
                }
                if (!primary.empty()) return primary;
                if (!first.empty()) return first;
            }
        }
        ReplyPtr<xcb_get_geometry_reply_t> root(xcb_get_geometry_reply(
            connection_, xcb_get_geometry(connection_, screen_->root), nullptr));
        if (!root) throw EScreenCopyError("The X server did not say how large the screen is");
        return {0, 0, root->width, root->height};
    }

    void copyScreen(const ScreenRect& area, unsigned long showWindow, QImage& surface) override {
        if (!screen_) throw EScreenCopyError("Cannot reach the X display to copy the screen");
        if (!rgb32_)
            throw EScreenCopyError("Cannot copy the screen: its pixel format (depth " +
                                   std::to_string(screen_->root_depth) + ") is not 24-bit colour");
        if (area.empty()) throw EScreenCopyError("Cannot copy the screen: it has no size");
        // Under a Wayland compositor the show's own window holds the pixels.
        if (rootHasPixels_ ? copyWindow(screen_->root, area, area.x, area.y, surface)
                           : showWindow && copyWindow(static_cast<xcb_window_t>(showWindow), area,
                                                      0, 0, surface))
            return;
        throw EScreenCopyError(
            "Cannot copy the screen at " + describe(area) +
            (rootHasPixels_ ? ": the X server refused" : ": no window of the show covers it"));
    }

private:
    bool copyWindow(xcb_window_t window, const ScreenRect& area, int x, int y, QImage& surface) {
        return copyThroughSharedMemory(window, area, x, y, surface) ||
               copyThroughReply(window, area, x, y, surface);
    }

    bool copyThroughSharedMemory(xcb_window_t window, const ScreenRect& area, int x, int y,
                                 QImage& surface) {
        if (!sharedMemory_) return false;
        const auto bytes = static_cast<std::size_t>(area.width) * area.height * 4;
        if (!frame_ || frame_->bytes() != bytes) {
            if (frame_ && frame_->usable()) xcb_shm_detach(connection_, frame_->segment());
            frame_ = std::make_shared<SharedFrame>(connection_, bytes);
        }
        if (!frame_->usable()) {
            sharedMemory_ = false;  // a remote display, or no shared memory for us
            return false;
        }
        ReplyPtr<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            connection_,
            xcb_shm_get_image(connection_, window, static_cast<std::int16_t>(x),
                              static_cast<std::int16_t>(y), static_cast<std::uint16_t>(area.width),
                              static_cast<std::uint16_t>(area.height), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, frame_->segment(), 0),
            nullptr));
        if (!reply || (reply->depth != 24 && reply->depth != 32)) return false;
        makeOpaque(frame_->memory(), bytes / 4);
        surface = QImage(
            frame_->memory(), area.width, area.height, area.width * 4, QImage::Format_RGB32,
            [](void* frame) { delete static_cast<std::shared_ptr<SharedFrame>*>(frame); },
            new std::shared_ptr<SharedFrame>(frame_));
        return true;
    }

    bool copyThroughReply(xcb_window_t window, const ScreenRect& area, int x, int y,
                          QImage& surface) {
        const int width = area.width;
        const int height = area.height;
        xcb_get_image_cookie_t cookie = xcb_get_image(
            connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
            static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
            static_cast<std::uint16_t>(height), ~0u);
        // Fails when the screen has just shrunk below the area, or on a rootless root.
        ReplyPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(connection_, cookie, nullptr));
        if (!reply || (reply->depth != 24 && reply->depth != 32)) return false;
        uchar* pixels = xcb_get_image_data(reply.get());
        const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < count * 4)
            return false;
        makeOpaque(pixels, count);
        surface = QImage(
            pixels, width, height, width * 4, QImage::Format_RGB32,
            [](void* memory) { std::free(memory); }, reply.release());
        return true;
    }

    int screenNumber_ = 0;
    xcb_connection_t* connection_;
    const xcb_screen_t* screen_ = nullptr;
    bool rgb32_ = false;
    bool monitors_ = false;
    bool sharedMemory_ = false;
    bool rootHasPixels_ = true;
    std::shared_ptr<SharedFrame> frame_;
};

}  // namespace

std::unique_ptr<ScreenSource> systemScreen() { return std::make_unique<X11ScreenSource>(); }

}  // namespace vistrello
