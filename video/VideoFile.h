#pragma once

// A video file written frame by frame with FFmpeg's libraries: H.264 in MP4, its index at
// the front so that it plays while it loads, or VP9 in WebM; a constant frame rate; and a
// sound track where asked, AAC in MP4 or Opus in WebM, 48 kHz stereo.

#include <QImage>
#include <cstdint>
#include <memory>
#include <string>

#include "Exceptions.h"

namespace vistrello::video {

enum class VideoFormat { Mp4, WebM };

// The sound track's samples: 48 kHz stereo.
inline constexpr int kSoundRate = 48000, kSoundChannels = 2;

// The format named "mp4" or "webm"; nothing else is one.
bool videoFormatNamed(const std::string& name, VideoFormat& format);
const char* extensionOf(VideoFormat format);  // ".mp4", ".webm"
const char* mediaTypeOf(VideoFormat format);  // "video/mp4", "video/webm"

class EVideo : public Exception {
public:
    explicit EVideo(const std::string& message) : Exception(message, FailureKind::Failed) {}
};

class VideoFile {
public:
    // Writes `path` (a name the libraries open, and reopen once to move the index to the
    // front). Width and height are even: the colour planes are half the size.
    VideoFile(const std::string& path, VideoFormat format, int width, int height, int fps,
              bool sound = false);
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    // The next frame, shown `times` frames long; its size is the video's.
    void add(const QImage& frame, int times = 1);
    // The next samples of the sound track, interleaved stereo at 48 kHz; from another thread
    // than add() if need be.
    void addSound(const std::int16_t* samples, int frames);
    // Every frame encoded, the index written: the file is whole. Throws EVideo otherwise.
    void finish();
    long long frames() const { return next_; }

private:
    struct Encoder;
    std::unique_ptr<Encoder> encoder_;
    long long next_ = 0;
};

}  // namespace vistrello::video
