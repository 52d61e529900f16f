// Frames at a constant rate whatever the copy costs, and the file they make.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <thread>
#include <vector>

#include "FrameRecorder.h"
#include "VideoFile.h"

namespace vistrello::video {
namespace {

using namespace std::chrono_literals;

QImage frameOf(QColor colour) {
    QImage frame(64, 36, QImage::Format_RGB32);
    frame.fill(colour);
    return frame;
}

TEST(FrameRecorderTest, ALateCopyRepeatsTheFrameBeforeAndTheVideoKeepsTheClock) {
    std::atomic<int> copies = 0;
    std::vector<int> times;
    FrameRecorder recorder(
        30,
        [&] {
            // The 6th copy takes as long as five frames.
            std::this_thread::sleep_for(++copies == 6 ? 170ms : 2ms);
            return frameOf(Qt::red);
        },
        [&](const QImage&, int each) { times.push_back(each); });
    std::this_thread::sleep_for(1s);
    recorder.stop();
    const double seconds =
        std::chrono::duration<double>(FrameRecorder::Clock::now() - recorder.started()).count();
    const int frames = std::accumulate(times.begin(), times.end(), 0);
    EXPECT_EQ(frames, recorder.frames());
    // As long as the show, whatever the slow copy: each frame is its own instant.
    EXPECT_NEAR(frames, seconds * 30, 1.5);
    EXPECT_GE(recorder.repeated(), 4);
    EXPECT_EQ(copies.load(), frames - recorder.repeated());
}

TEST(FrameRecorderTest, AFailureOfTheEncodingStopsTheCopyAndIsRethrown) {
    std::atomic<int> copies = 0;
    FrameRecorder recorder(
        30,
        [&] {
            ++copies;
            return frameOf(Qt::blue);
        },
        [](const QImage&, int) {
            throw EVideo("Cannot write the video: No space left on device");
        });
    for (int wait = 0; wait < 100 && !recorder.failed(); ++wait) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(recorder.failed());
    const int seen = copies.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(copies.load(), seen + 9) << "the copy went on";
    try {
        recorder.stop();
        FAIL() << "no failure";
    } catch (const EVideo& error) {
        EXPECT_STREQ(error.what(), "Cannot write the video: No space left on device");
    }
}

TEST(VideoFileTest, EachFormatTakesEvenSidesOnlyAndCountsItsFrames) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("vistrello-video-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const auto format : {VideoFormat::Mp4, VideoFormat::WebM}) {
        const std::string path = (folder / (std::string("a") + extensionOf(format))).string();
        VideoFile video(path, format, 64, 36, 30);
        video.add(frameOf(Qt::red), 3);
        video.add(frameOf(Qt::green));
        video.finish();
        EXPECT_EQ(video.frames(), 4);
        EXPECT_GT(std::filesystem::file_size(path), 100u);
        EXPECT_THROW(video.add(frameOf(Qt::red).scaled(32, 18)), EVideo);
    }
    try {
        VideoFile odd((folder / "b.mp4").string(), VideoFormat::Mp4, 65, 36, 30);
        FAIL() << "an odd width was taken";
    } catch (const EVideo& error) {
        EXPECT_STREQ(error.what(), "A video's width and height must be even, not 65x36");
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vistrello::video
