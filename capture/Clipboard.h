#pragma once

#include <QImage>
#include <memory>

namespace vistrello {

// The desktop's clipboard as the capture uses it.
class SystemClipboard {
public:
    virtual ~SystemClipboard() = default;
    virtual void empty() = 0;
    virtual void putImage(const QImage& image) = 0;
    virtual QImage image() = 0;
    // Whether what the clipboard holds is still what this program put there.
    virtual bool ownsContent() = 0;
};

// The X11 CLIPBOARD selection through QClipboard; other programs can paste the image.
std::unique_ptr<SystemClipboard> systemClipboard();

// Nested opens are counted: only the outermost open takes the clipboard, only the last
// close gives it back, and the first put after the outermost open empties it first.
class TClipboard {
public:
    explicit TClipboard(SystemClipboard& system) : system_(system) {}

    void Open();
    void Close();
    void setBitmap(const QImage& bitmap);
    QImage bitmap();
    // False once another program has taken the clipboard since our last put.
    bool holdsOurBitmap();
    int openCount() const { return openRefCount_; }

private:
    SystemClipboard& system_;
    int openRefCount_ = 0;
    bool emptied_ = false;
};

}  // namespace vistrello
