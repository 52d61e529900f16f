// Prints what recording costs at each size and frame rate, without an office: the frames a
// second each format's encoder keeps up with (against the rate asked), and the memory the
// recording holds (the process's peak), for a show of slides with a one-second fade each.
//
//     bench_video_encode [SECONDS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "FrameRecorder.h"
#include "VideoFile.h"

using namespace vistrello::video;
using Clock = std::chrono::steady_clock;

namespace {

// Slide n, a coloured page with text-like bars, as a show's screen would hold it.
QImage slide(int n, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 70) % 360, 90, 230));
    QPainter painter(&image);
    painter.setBrush(Qt::black);
    for (int line = 0; line < 12; ++line)
        painter.drawRect(width / 10, height / 6 + line * height / 18, width * (5 + line % 4) / 10,
                         height / 60);
    return image;
}

long peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Frames a second the encoder takes, as fast as it can, and the frames late at `fps` when
// recorded for `seconds` from a screen that shows a fade every two seconds.
void measure(int width, int height, int fps, VideoFormat format, double seconds) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("vistrello-bench-" + std::to_string(::getpid()) + extensionOf(format));
    const QImage a = slide(1, width, height), b = slide(2, width, height);
    const auto start = Clock::now();
    const Timeline timeline(start);
    VideoFile video(file.string(), format, width, height, fps, true);
    FrameRecorder recorder(
        fps, timeline,
        [&] {
            // Two seconds a slide, the second of them a fade: each frame new while it fades.
            const double at = std::chrono::duration<double>(Clock::now() - start).count();
            const double phase = at - 2 * static_cast<long>(at / 2);
            if (phase < 1) return (static_cast<long>(at / 2) % 2 ? b : a).copy();
            QImage mixed = (static_cast<long>(at / 2) % 2 ? b : a).copy();
            QPainter painter(&mixed);
            painter.setOpacity(phase - 1);
            painter.drawImage(0, 0, static_cast<long>(at / 2) % 2 ? a : b);
            return mixed;
        },
        [&](const QImage& frame, int times) { video.add(frame, times); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    recorder.stop();
    video.finish();
    const double encode = recorder.encodeSeconds();
    std::printf("  %5dx%-5d %2d fps %-4s: encodes %6.1f frames/s (%4.2f x real time), %lld of "
                "%lld frames late, peak %ld MiB, %.1f MiB/min\n",
                width, height, fps, format == VideoFormat::Mp4 ? "mp4" : "webm",
                encode > 0 ? recorder.frames() / encode : 0.0,
                encode > 0 ? seconds / encode : 0.0, recorder.repeated(), recorder.frames(),
                peakMiB(),
                static_cast<double>(std::filesystem::file_size(file)) / (1 << 20) * 60 / seconds);
    std::filesystem::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 8;
    std::printf("Recording without an office, %.0f s each, %u cores (each size in a process of "
                "its own for its peak):\n",
                seconds, std::thread::hardware_concurrency());
    struct Case {
        int width, height, fps;
    };
    for (const Case each : {Case{1920, 1080, 30}, Case{1920, 1080, 60}, Case{3840, 2160, 30},
                            Case{3840, 2160, 60}})
        for (const VideoFormat format : {VideoFormat::Mp4, VideoFormat::WebM}) {
            std::fflush(stdout);
            if (const pid_t child = ::fork(); child == 0) {
                measure(each.width, each.height, each.fps, format, seconds);
                std::fflush(stdout);
                std::_Exit(0);
            } else {
                int status = 0;
                ::waitpid(child, &status, 0);
            }
        }
}
