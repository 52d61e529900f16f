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
#include "TimedSound.h"
#include "Timeline.h"
#include "VideoFile.h"

namespace vistrello::video {
namespace {

using namespace std::chrono_literals;

// 64x36 has the even sides VideoFile asks for, and at 4 bytes a pixel takes 9216 bytes, so the
// recorder's queue is bounded by its 8 frames and not by its bytes. With one colour throughout, a
// single pixel tells which copy a frame came from.
QImage frameOf(QColor colour) {
    QImage frame(64, 36, QImage::Format_RGB32);
    frame.fill(colour);
    return frame;
}

using Clock = Timeline::Clock;

TEST(FrameRecorderTest, ALateCopyRepeatsTheFrameBeforeAndTheVideoKeepsTheClock) {
    std::atomic<int> copies = 0;
    std::vector<int> times;
    const Timeline timeline(Clock::now());
    FrameRecorder recorder(
        30, timeline,
        [&] {
            // The 6th copy takes as long as five frames.
            std::this_thread::sleep_for(++copies == 6 ? 170ms : 2ms);
            return frameOf(Qt::red);
        },
        [&](const QImage&, int each) { times.push_back(each); });
    std::this_thread::sleep_for(1s);
    recorder.stop();
    const double seconds = std::chrono::duration<double>(timeline.at(Clock::now()).video).count();
    // No lock is needed to read times: stop() has joined the encoding thread that fills it.
    const int frames = std::accumulate(times.begin(), times.end(), 0);
    EXPECT_EQ(frames, recorder.frames());
    // As long as the show, whatever the slow copy: each frame is its own instant.
    EXPECT_NEAR(frames, seconds * 30, 1.5);
    // At 30 fps a frame lasts 33.3 ms, so 170 ms spans 5.1 of them. The recorder gives the frame
    // before again for the instants that went by meanwhile.
    EXPECT_GE(recorder.repeated(), 4);
    // Nothing is paused here, so every copy becomes one new frame and only the repeats have no
    // copy of their own.
    EXPECT_EQ(copies.load(), frames - recorder.repeated());
}

TEST(FrameRecorderTest, AFailureOfTheEncodingStopsTheCopyAndIsRethrown) {
    std::atomic<int> copies = 0;
    const Timeline timeline(Clock::now());
    FrameRecorder recorder(
        30, timeline,
        [&] {
            ++copies;
            return frameOf(Qt::blue);
        },
        [](const QImage&, int) {
            // Thrown on the encoding thread, at the first frame. The recorder keeps it as an
            // exception_ptr and wakes the copying thread, which then ends as well.
            throw EVideo("Cannot write the video: No space left on device");
        });
    // Polls for a second at most, as the failure arises on another thread.
    for (int wait = 0; wait < 100 && !recorder.failed(); ++wait) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(recorder.failed());
    const int seen = copies.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(copies.load(), seen + 9) << "the copy went on";
    try {
        // stop() joins both threads before it rethrows, so the type and the text of the failure
        // arrive here unchanged.
        recorder.stop();
        FAIL() << "no failure";
    } catch (const EVideo& error) {
        EXPECT_STREQ(error.what(), "Cannot write the video: No space left on device");
    }
}

// The show readies its next slide from 300 to 600 ms, then shows it green; its word that it
// did comes 20 ms later.
TEST(FrameRecorderTest, WhatThePauseLeavesOutIsNotInTheFramesAndTheNextSlideFollowsOnAtOnce) {
    const auto start = Clock::now();
    Timeline timeline(start);
    std::vector<QRgb> frames;
    FrameRecorder recorder(
        30, timeline, [&] { return frameOf(Clock::now() < start + 600ms ? Qt::red : Qt::green); },
        [&](const QImage& frame, int times) {
            // One entry for each frame of the video, repeats included, so that the index n below
            // is the frame's number.
            frames.insert(frames.end(), times, frame.pixel(0, 0));
        });
    std::this_thread::sleep_until(start + 250ms);
    // Told 50 ms ahead, so the timeline already knows of the pause when the copies reach it.
    timeline.pause(start + 300ms);
    std::this_thread::sleep_until(start + 620ms);
    // Told 20 ms late: the copies taken since the pause are held, and the frames due from 600 ms
    // on are chosen among them by their instants.
    timeline.resume(start + 600ms);
    std::this_thread::sleep_until(start + 1000ms);
    recorder.stop();
    // 1000 ms less the 300 ms left out is 700 ms, or 21 frames.
    EXPECT_NEAR(static_cast<double>(frames.size()), 0.7 * 30, 1.5);
    EXPECT_EQ(recorder.repeated(), 0);
    ASSERT_GT(frames.size(), 12u);
    // Frame 9 is due as the show goes on: either.
    for (std::size_t n = 0; n < frames.size(); ++n)
        if (n != 9) {
            // Frame 8 is due at 267 ms, before the pause. Frame 10 is due at 333 ms of the video,
            // which is 633 ms on the clock, after the slide turned green.
            EXPECT_EQ(QColor(frames[n]), n < 9 ? QColor(Qt::red) : QColor(Qt::green)) << n;
        }
}

// A copy that takes long, and the pause that begins meanwhile: the frames due before it are
// the frame before again, and the recording stops at once, its video ending at the pause.
TEST(FrameRecorderTest, ACopyThatComesLateIntoAPauseNeitherHoldsTheStopNorLosesTheFramesBefore) {
    const auto start = Clock::now();
    Timeline timeline(start);
    std::atomic<int> copies = 0;
    FrameRecorder recorder(
        30, timeline,
        [&] {
            // The 10th copy is frame 9, begun at about 300 ms and done at about 900 ms, well after
            // the pause at 500 ms.
            if (++copies == 10) std::this_thread::sleep_for(600ms);
            return frameOf(Qt::red);
        },
        [](const QImage&, int) {});
    std::this_thread::sleep_until(start + 400ms);
    timeline.pause(start + 500ms);
    std::this_thread::sleep_until(start + 1200ms);
    const auto stopping = Clock::now();
    recorder.stop();
    EXPECT_LT(Clock::now() - stopping, 100ms);
    // Frames 10 to 14, due from 333 to 467 ms, repeat frame 9. Frame 15 would be due at 500 ms,
    // where the pause begins, so 15 frames remain, 5 of them repeats.
    EXPECT_NEAR(static_cast<double>(recorder.frames()), 0.5 * 30, 1.5);
    EXPECT_GE(recorder.repeated(), 4);
}

TEST(TimelineTest, PausesAreLeftOutAndAnOpenOneIsUndecided) {
    const auto t = Clock::now();
    // Begun paused: what comes before the first resume is cut, and the video's zero is at 100 ms.
    Timeline timeline(t, true);
    timeline.resume(t + 100ms);
    timeline.pause(t + 500ms);
    timeline.resume(t + 800ms);
    timeline.pause(t + 1200ms);
    timeline.pause(t + 1250ms);  // the first stays
    using Place = Timeline::Place;
    struct Case {
        std::chrono::milliseconds instant;
        Place place;
        std::chrono::milliseconds video;
    };
    // Kept are 100 to 500 ms and 800 to 1200 ms, which are 0 to 400 and 400 to 800 ms of the
    // video. So 1000 ms is 200 ms into the second stretch, at 600 ms. A stretch includes its first
    // instant but not its last.
    for (const Case& each : std::vector<Case>{{-1ms, Place::Cut, 0ms},
                                              {50ms, Place::Cut, 0ms},
                                              {100ms, Place::Kept, 0ms},
                                              {300ms, Place::Kept, 200ms},
                                              {600ms, Place::Cut, 0ms},
                                              {800ms, Place::Kept, 400ms},
                                              {1000ms, Place::Kept, 600ms},
                                              {1200ms, Place::Undecided, 0ms}}) {
        const auto at = timeline.at(t + each.instant);
        EXPECT_EQ(at.place, each.place) << each.instant.count();
        if (at.place == Place::Kept) {
            EXPECT_EQ(at.video, each.video) << each.instant.count();
        }
    }
    EXPECT_EQ(timeline.instantOf(600ms), t + 1000ms);
    EXPECT_EQ(timeline.instantOf(1000ms), t + 1200ms);  // no further than the open pause
    // The 100 ms before the first resume and the 300 ms from 500 to 800. The pause still open adds
    // nothing yet.
    EXPECT_EQ(timeline.leftOut(), 400ms);
    EXPECT_EQ(timeline.reached(t + 650ms), 400ms);   // in a cut: where it began
    EXPECT_EQ(timeline.reached(t + 1500ms), 800ms);  // paused: where the pause began
    // Resumed where it paused: nothing more is left out.
    timeline.resume(t + 1200ms);
    // 800 ms were kept up to 1200 ms, and 100 more since.
    EXPECT_EQ(timeline.at(t + 1300ms).video, 900ms);
}

// Blocks of 10 ms of one level, stamped with the instant they were played.
struct Played {
    std::vector<std::int16_t> track;
    void add(TimedSound& sound, Clock::time_point from, Clock::time_point to) {
        // Samples are interleaved, so a block holds kSoundChannels values for each of its frames.
        const std::vector<std::int16_t> block(kSoundRate / 100 * kSoundChannels, 1000);
        for (auto at = from; at < to; at += 10ms) sound.add(block.data(), kSoundRate / 100, at);
    }
    // The track's level in each 10 ms.
    std::vector<int> levels() const {
        // Looks at the first sample of each 10 ms only, which suffices while the blocks start on
        // whole 10 ms of the track.
        std::vector<int> each;
        for (std::size_t n = 0; n < track.size(); n += kSoundRate / 100 * kSoundChannels)
            each.push_back(track[n]);
        return each;
    }
};

TEST(TimedSoundTest, SamplesGoWhereTheyWerePlayedGapsAreSilenceAndTheEndIsTheVideos) {
    const auto t = Clock::now();
    Timeline timeline(t);
    Played played;
    TimedSound sound(timeline, [&](const std::int16_t* samples, int frames) {
        played.track.insert(played.track.end(), samples, samples + frames * kSoundChannels);
    });
    played.add(sound, t - 20ms, t);  // before the video: left out
    played.add(sound, t + 50ms, t + 150ms);
    timeline.pause(t + 150ms);
    // Five of these ten blocks turn out to be in the cut from 150 to 200 ms. The other five follow
    // on at 150 ms of the video.
    played.add(sound, t + 150ms, t + 250ms);
    // Held while undecided.
    EXPECT_EQ(sound.written(), kSoundRate * 150 / 1000);
    timeline.resume(t + 200ms);
    played.add(sound, t + 250ms, t + 260ms);
    sound.finish(300ms);
    EXPECT_EQ(sound.written(), kSoundRate * 300 / 1000);
    std::vector<int> expected(30, 0);
    // Blocks 5 to 14 were played before the pause, 15 to 19 come from those held, and 20 is the
    // last one added. The nine after it are the silence that finish() adds up to 300 ms.
    std::fill(expected.begin() + 5, expected.begin() + 21, 1000);
    EXPECT_EQ(played.levels(), expected);
}

TEST(VideoFileTest, EachFormatTakesEvenSidesOnlyAndCountsItsFrames) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("vistrello-video-test-" + std::to_string(::getpid()));
    // The process id in the name keeps test runs at the same time out of each other's files.
    std::filesystem::create_directories(folder);
    for (const auto format : {VideoFormat::Mp4, VideoFormat::WebM}) {
        const std::string path = (folder / (std::string("a") + extensionOf(format))).string();
        VideoFile video(path, format, 64, 36, 30);
        video.add(frameOf(Qt::red), 3);
        video.add(frameOf(Qt::green));
        video.finish();
        // The first picture counts three times, as it lasts three frames, and the second once.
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
