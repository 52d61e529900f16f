#include "DeckVideo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "DeckRequest.h"
#include "FileReplacement.h"
#include "FrameRecorder.h"
#include "SoundRecorder.h"
#include "SoundServer.h"
#include "TimedSound.h"
#include "Timeline.h"
#include "VideoFile.h"

namespace vistrello::convert {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long one wait on the show lasts before the recording is looked at again.
constexpr auto kPlaySlice = 200ms;
// Past this share of repeated frames, the video is not the show as it played.
constexpr double kMostRepeated = 0.01;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string startText(int slide, double at, double played) {
    char text[64];
    std::snprintf(text, sizeof text, "%d:%.3f:%.3f", slide, at, played);
    return text;
}

std::string secondsText(std::chrono::milliseconds length) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", length.count() / 1000.0);
    return text;
}

}  // namespace

std::pair<std::string, std::string> videoPlaceOf(const ConvertDeck& job) {
    const std::filesystem::path folder(job.folder);
    video::VideoFormat format{};
    video::videoFormatNamed(job.options.video, format);
    return {folder.parent_path().empty() ? "." : folder.parent_path().string(),
            folder.filename().string() + video::extensionOf(format)};
}

void recordShow(ConverterServices& services, const ConvertDeck& job, PowerPointDriver& driver,
                const std::string& copy, int folder, const std::string& file,
                const DeckProgress& progress, DeckOutcome& outcome) {
    video::VideoFormat format{};
    if (!video::videoFormatNamed(job.options.video, format))
        throw Exception("no video format \"" + job.options.video + "\"", FailureKind::Usage);
    if (!services.layout) throw Exception("a video needs a screen of its own");
    NoShowLabels labels;
    const auto loading = Clock::now();
    driver.openPlayedShow(copy, labels);
    outcome.times.load = secondsBetween(loading, Clock::now());
    outcome.slides = driver.slideCount();
    for (auto& warning : driver.loadWarnings()) outcome.warnings.push_back(std::move(warning));
    std::string hidden;
    int last = 0;  // the last slide the show shows
    for (int slide = 1; slide <= outcome.slides; ++slide)
        if (driver.slideHidden(slide))
            hidden += (hidden.empty() ? "" : ",") + std::to_string(slide);
        else
            last = slide;
    progress.counted(outcome, hidden);
    if (outcome.slides == 0) throw Exception("it has no slides", FailureKind::NoSlides);

    const auto click = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(job.options.clickSeconds));
    // Known from the deck before any frame: a show too long is refused at once.
    const auto expected =
        driver.expectedLength(std::chrono::duration_cast<std::chrono::milliseconds>(click));
    const auto longest = std::chrono::seconds(job.options.maxVideoSeconds);
    if (expected > longest)
        throw Exception("its show plays " + secondsText(expected) + " s, longer than the " +
                            std::to_string(job.options.maxVideoSeconds) + " s a video may last",
                        FailureKind::LimitReached);

    const PictureLayout& layout = *services.layout;
    const ScreenRect monitor = services.screen->primaryMonitor();
    const unsigned long window = services.show->waitUntilShowCovers(monitor);
    // The colour planes are half the size each way: the sides are even.
    const int width = layout.picture().width & ~1, height = layout.picture().height & ~1;
    if (const std::string why = videoRateRefusal(width, height, job.options.fps); !why.empty())
        throw Exception(why, FailureKind::LimitReached);
    FileReplacement written(folder, file);
    const bool sound = !job.options.mute && !services.soundServer.empty();
    video::VideoFile video("/proc/self/fd/" + std::to_string(written.fd()), format, width, height,
                           job.options.fps, sound);
    QImage surface;
    // The video begins as the first slide does; the show readying what comes next is left out.
    const auto recordingFrom = Clock::now();
    video::Timeline timeline(recordingFrom, true);
    // Each slide's begin in the video, and as the show played it, from the first's.
    std::string starts;
    std::optional<Clock::time_point> firstBegun;
    const auto began = [&](int slide, Clock::time_point at) {
        if (!firstBegun) firstBegun = at;
        starts += (starts.empty() ? "" : ",") +
                  startText(slide, std::chrono::duration<double>(timeline.reached(at)).count(),
                            secondsBetween(*firstBegun, at));
    };
    video::TimedSound track(timeline, [&](const std::int16_t* samples, int frames) {
        video.addSound(samples, frames);
    });
    std::optional<video::SoundRecorder> recording;
    if (sound)
        recording.emplace(services.soundServer, SoundServer::kSink, SoundServer::kMonitor,
                          [&](const std::int16_t* samples, int frames, Clock::time_point first) {
                              track.add(samples, frames, first);
                          });
    video::FrameRecorder recorder(
        job.options.fps, timeline,
        [&] {
            services.screen->copyScreen(monitor, window, surface);
            const QImage frame = layout.pictureOf(surface);
            return frame.width() == width && frame.height() == height
                       ? frame
                       : frame.copy(0, 0, width, height);
        },
        [&](const QImage& frame, int times) { video.add(frame, times); });
    // Where the show waits for a click, when it gets it: idle a while, as a speaker leaves it.
    constexpr auto kNoClick = Clock::time_point::max();
    auto clickAt = kNoClick;
    // The next slide begins in the video where this one ends by the deck's time: the show's
    // readying of it in between is left out.
    const auto movedOn = [&] {
        const auto begun = Clock::now() - driver.sinceSlideBegan();
        timeline.resume(begun);
        began(driver.showPosition(), begun);
    };
    driver.restartShow();
    movedOn();
    const auto failed = [&] { return recorder.failed() || (recording && recording->failed()); };
    // Told about once a second: how far the video has got of the show's length.
    const double expectedSeconds = std::chrono::duration<double>(expected).count();
    auto toldAt = Clock::time_point{};
    for (bool over = false; !over && !failed();) {
        if (timeline.reached(Clock::now()) > longest)
            throw Exception("its show plays longer than the " +
                                std::to_string(job.options.maxVideoSeconds) + " s a video may last",
                            FailureKind::LimitReached);
        if (progress.recording && Clock::now() - toldAt >= 1s) {
            toldAt = Clock::now();
            progress.recording(
                {std::chrono::duration<double>(timeline.reached(toldAt)).count(), expectedSeconds});
        }
        // Every wait is one on the show: a stop or a frozen office ends it.
        auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(kPlaySlice);
        if (clickAt != kNoClick)
            slice = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(clickAt - Clock::now()),
                               1ms, slice);
        switch (driver.waitWhilePlaying(slice)) {
            case ShowPause::Playing: {
                // Resting: the slide's end is known before the show moves on at it.
                const auto until = driver.untilMovesOn();
                if (until >= 0ms) timeline.pause(Clock::now() + until);
                break;
            }
            case ShowPause::Ended:
                over = true;
                break;
            case ShowPause::MovedOn:
                clickAt = kNoClick;
                timeline.pause(Clock::now());
                movedOn();
                break;
            case ShowPause::WaitsForClick: {
                if (clickAt == kNoClick) clickAt = Clock::now() + click;
                if (Clock::now() < clickAt) break;
                const bool slideDone = driver.clickIndex() >= driver.clickCount();
                if (slideDone && driver.showPosition() >= last) {
                    // The show ends at the click, not when the loop saw it was due.
                    timeline.pause(clickAt);
                    over = true;
                    break;
                }
                if (slideDone) timeline.pause(clickAt);
                clickAt = kNoClick;
                driver.advance();
                if (slideDone) movedOn();
                break;
            }
        }
    }
    recorder.stop();
    if (recording) recording->stop();
    if (sound)
        track.finish(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
            static_cast<double>(recorder.frames()) / job.options.fps)));
    video.finish();
    outcome.times.grab = recorder.copySeconds();
    outcome.times.encode = recorder.encodeSeconds();
    outcome.times.wait = secondsBetween(recordingFrom, Clock::now());
    const long long frames = recorder.frames();
    if (frames > 0 && static_cast<double>(recorder.repeated()) > kMostRepeated * frames)
        throw Exception("the machine could not keep up with the show at " +
                            std::to_string(job.options.fps) + " frames a second (" +
                            std::to_string(recorder.repeated()) + " of its " +
                            std::to_string(frames) + " frames came late)",
                        FailureKind::LimitReached);
    written.commit();
    const std::string shown =
        job.folderShown.empty() ? file : job.folderShown + video::extensionOf(format);
    outcome.pictures.push_back(job.folder + video::extensionOf(format));
    progress.recorded({shown, job.options.video, static_cast<double>(frames) / job.options.fps,
                       static_cast<int>(frames), static_cast<int>(recorder.repeated()), width,
                       height, starts});
}

}  // namespace vistrello::convert
