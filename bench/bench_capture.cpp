// Prints what one captured frame costs at the display's size: the screen copy, the
// clipboard passage and the JPEG encoding, beside cjpeg on the same pixels; then the
// process's memory over a 100-slide run of the capture loop.
#include <fcntl.h>
#include <sys/resource.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "Clipboard.h"
#include "JpegWriter.h"
#include "ScreenSource.h"
#include "SlideCapture.h"

using namespace vistrello;
using Clock = std::chrono::steady_clock;

namespace {

// The mean time of `runs` calls. The call before the clock starts keeps first-time costs, such as
// allocating buffers, out of the figure, so `work` runs once more than `runs` and must bear being
// repeated.
double millisecondsPerRun(int runs, const std::function<void()>& work) {
    work();  // warm up
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

// The memory now in RAM, from the kernel's own status text. The label "VmRSS:" is 6 characters
// long; stol skips the blanks after it and stops at the unit. The result is -1 when there is no
// such line.
long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Linux gives ru_maxrss in kilobytes, the unit residentKilobytes() uses too. It is the highest
// value since the process began and never falls.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class PatternWindow : public QRasterWindow {
public:
    explicit PatternWindow(QImage pattern) : pattern_(std::move(pattern)) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, pattern_); }

private:
    QImage pattern_;
};

std::string readAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

}  // namespace

// The steps feed each other: the screen copy fills `surface`, the clipboard passage turns it into
// `bitmap`, and both encoders work on `bitmap`. The memory run comes last and uses the same
// window, screen and clipboard again.
int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const auto folder = std::filesystem::temp_directory_path() / "vistrello-bench-capture";
    std::filesystem::create_directories(folder);

    // A busy picture on the screen, so the frame is not a trivial one to encode.
    const QSize screenSize = QGuiApplication::primaryScreen()->geometry().size();
    QImage pattern(screenSize, QImage::Format_RGB32);
    // A fixed seed gives the same noise on every run, so that times and file sizes can be compared
    // between runs.
    std::mt19937 random(1);
    for (int y = 0; y < pattern.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(pattern.scanLine(y));
        // Red grows to the right and green downwards, while blue alternates in squares of 64
        // pixels between a flat 200 and noise. At (70, 10), 1 + 0 is odd and blue is 200; at (10,
        // 10) the sum is 0 and blue is random.
        for (int x = 0; x < pattern.width(); ++x)
            row[x] = qRgb((x * 255) / pattern.width(), (y * 255) / pattern.height(),
                          (x / 64 + y / 64) % 2 ? 200 : static_cast<int>(random() % 256));
    }
    PatternWindow window(pattern);
    window.showFullScreen();
    // Waits at most 250 x 20 ms = 5 s for the window to be exposed, then goes on either way.
    // Events must be processed here, because no event loop is running to deliver the exposure.
    for (int i = 0; i < 250 && !window.isExposed(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Another 25 x 20 ms = 0.5 s, always spent, in which the paint can reach the screen before it
    // is copied.
    for (int i = 0; i < 25; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    auto screen = systemScreen();
    auto system = systemClipboard();
    TClipboard clipboard(*system);
    const ScreenRect monitor = screen->primaryMonitor();
    std::printf("frame %d x %d\n", monitor.width, monitor.height);
    const unsigned long ownWindow = window.winId();

    QImage surface;
    const double copy =
        millisecondsPerRun(20, [&] { screen->copyScreen(monitor, ownWindow, surface); });
    QImage bitmap;
    // Opened once around all the passages, so that opening and closing are not part of the
    // measured time.
    clipboard.Open();
    const double passage = millisecondsPerRun(20, [&] {
        clipboard.setBitmap(surface);
        QCoreApplication::processEvents();
        bitmap = clipboard.bitmap();
    });
    clipboard.Close();
    std::size_t bytes = 0;
    // The size is stored on each run, which also gives the encoder's result a use; the last run's
    // value is printed.
    const double encode = millisecondsPerRun(10, [&] { bytes = encodeJpeg(bitmap).size(); });

    const auto ppm = folder / "frame.ppm";
    // cjpeg reads PPM, so it gets the pixels of `bitmap` itself, and the comparison of bytes
    // further down is between two encodings of one picture.
    bitmap.convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(ppm.string()), "PPM");
    const std::string cjpeg = "cjpeg -quality 100 -dct float -baseline -outfile " +
                              (folder / "cjpeg.jpg").string() + " " + ppm.string();
    // This time includes a shell, the start of cjpeg, reading the PPM and writing the file, while
    // encodeJpeg above works in memory. The ratio printed below therefore compares more than the
    // encoding alone.
    const double reference = millisecondsPerRun(10, [&] {
        if (std::system(cjpeg.c_str()) != 0) std::fprintf(stderr, "cjpeg failed\n");
    });
    const auto referenceBytes = std::filesystem::file_size(folder / "cjpeg.jpg");

    std::printf("screen copy:        %8.2f ms\n", copy);
    std::printf("clipboard passage:  %8.2f ms\n", passage);
    std::printf("JPEG encoding:      %8.2f ms  (%zu bytes)\n", encode, bytes);
    std::printf("cjpeg, same pixels: %8.2f ms  (%ju bytes; a process of its own, reading PPM)\n",
                reference, static_cast<std::uintmax_t>(referenceBytes));
    std::printf("encoding / cjpeg:   %8.2f\n", encode / reference);
    const auto ours = encodeJpeg(bitmap);
    std::printf(
        "same bytes as cjpeg: %s\n",
        readAll(folder / "cjpeg.jpg") == std::string(ours.begin(), ours.end()) ? "yes" : "no");

    // The capture loop without the office and without its fixed waits; the full-screen
    // window stands in for the show.
    class WindowAsShow : public NoShowSync {
    public:
        // Answers at once with the bench's window, whatever rectangle is asked for, so the loop
        // spends no time waiting for a show.
        explicit WindowAsShow(unsigned long window) : window_(window) {}
        unsigned long waitUntilShowCovers(const ScreenRect&) override { return window_; }

    private:
        unsigned long window_;
    } show(ownWindow);
    // The wait passed in does nothing, which leaves only the work in the measured time. The last
    // callback processes events, as this thread has no running event loop to do it.
    SlideCapture capture(
        *screen, show, clipboard, surface, [](std::chrono::milliseconds) {},
        [] { QCoreApplication::processEvents(); });
    QImage CaptureBitmap;
    capture.begin();
    long afterFirst = 0, afterTen = 0;
    const auto start = Clock::now();
    int failed = 0;
    for (int slide = 1; slide <= 100; ++slide) {
        const std::string path = (folder / ("Image_" + std::to_string(slide) + ".jpg")).string();
        try {
            // AT_FDCWD stands where a folder's descriptor would be, so the name is resolved like
            // an ordinary path.
            capture.capture(PictureFile{AT_FDCWD, path, path}, CaptureBitmap);
        } catch (const EJpegError&) {
            // A picture that fails is counted and the loop goes on, so that the memory figures
            // still cover 100 slides. Other exceptions are not caught here.
            ++failed;
        }
        // The first slides may still fill buffers that are kept. Growth from slide 10 to slide 100
        // tells more about memory that is not given back than growth from slide 1.
        if (slide == 1) afterFirst = residentKilobytes();
        if (slide == 10) afterTen = residentKilobytes();
    }
    // The divisor is the loop's fixed 100 slides, failed ones included.
    const double perSlide =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 100;
    capture.end();
    std::printf("100 slides: %.1f ms a slide besides the waits, %d failed pictures\n", perSlide,
                failed);
    // The peak covers the whole process, with the pattern and the measurements before the loop, so
    // it can lie well above the resident figures beside it.
    std::printf(
        "resident memory: %ld kB after slide 1, %ld kB after 10, %ld kB after 100; "
        "peak %ld kB\n",
        afterFirst, afterTen, residentKilobytes(), peakKilobytes());
    std::filesystem::remove_all(folder);
    return 0;
}
