// Where a show runs for its slide to fill a picture: the office's fit, and the monitor laid
// out from it.
#include <gtest/gtest.h>

#include <vector>

#include "ShowFit.h"

using vistrello::ScreenRect;
using vistrello::impress::fitShow;
using vistrello::impress::kShowFitSlack;
using vistrello::impress::officeFit;
using vistrello::impress::PageSize;

namespace {

constexpr PageSize kWide{28000, 15750}, kSquare{28000, 21000}, kTall{28000, 17500},
    kPortrait{21000, 29700};

TEST(ShowFit, TheOfficesFitIsWhereItWasSeenToPaint) {
    // Measured on LibreOffice 7.4: the page painted in windows of these sizes.
    const struct {
        PageSize page;
        int width, height;
        ScreenRect painted;
    } seen[] = {
        {kWide, 1920, 1080, {0, 0, 1920, 1080}},   {kWide, 1923, 1083, {0, 1, 1923, 1081}},
        {kWide, 1000, 1000, {0, 219, 1000, 562}},  {kSquare, 1920, 1080, {240, 0, 1440, 1080}},
        {kSquare, 1443, 1083, {0, 0, 1443, 1082}},
    };
    for (const auto& c : seen)
        EXPECT_EQ(officeFit(c.page, c.width, c.height), c.painted) << c.width << "x" << c.height;
}

TEST(ShowFit, TheSlideAreaIsCopiedFromWithinWhatTheOfficePaintsWhole) {
    for (const PageSize& page : {kWide, kSquare, kTall, kPortrait}) {
        for (const auto& [width, height] : {std::pair{1920, 1080},
                                            {1024, 768},
                                            {1280, 800},
                                            {320, 240},
                                            {7680, 4320},
                                            {1000, 1000}}) {
            SCOPED_TRACE(std::to_string(page.width) + "x" + std::to_string(page.height) + " in " +
                         std::to_string(width) + "x" + std::to_string(height));
            const auto fit = fitShow(page, width, height);
            // In the picture: the page's own fit, centred, as large as the picture allows.
            EXPECT_EQ(fit.inPicture, officeFit(page, width, height));
            EXPECT_TRUE(fit.inPicture.width == width || fit.inPicture.height == height);
            // On the screen: from the painted page's corner, short of its last blended pixels
            // and of the one the office takes off.
            const ScreenRect painted = officeFit(page, fit.monitor.width, fit.monitor.height);
            EXPECT_EQ(fit.slide.x, painted.x);
            EXPECT_EQ(fit.slide.y, painted.y);
            EXPECT_EQ(fit.slide.width, fit.inPicture.width);
            EXPECT_EQ(fit.slide.height, fit.inPicture.height);
            EXPECT_GE(painted.width - 1, fit.slide.width + 2);
            EXPECT_GE(painted.height - 1, fit.slide.height + 2);
            EXPECT_EQ(fit.monitor.x, 0);
            EXPECT_EQ(fit.monitor.y, 0);
        }
    }
}

TEST(ShowFit, APageWithinAHairOfThePicturesRatioFillsItToTheLastPixel) {
    // As decks are saved: 16:9 by LibreOffice 7.4 (10080625 x 5670550 EMU), and pages of each
    // common ratio a ten-thousandth off either way.
    std::vector<PageSize> pages{{28002, 15751}};
    for (const auto& [across, down] : {std::pair{16, 9}, {4, 3}, {16, 10}})
        for (const double off : {-1e-4, -5e-5, 5e-5, 1e-4})
            pages.push_back({static_cast<long>(28000 * (1 + off)), 28000L * down / across});
    for (const auto& [width, height] : {std::pair{1920, 1080},
                                        {1280, 720},
                                        {3840, 2160},
                                        {7680, 4320},
                                        {1024, 768},
                                        {1600, 1200},
                                        {1280, 800},
                                        {1920, 1200}}) {
        for (const PageSize& page : pages) {
            const ScreenRect exact = officeFit(page, width, height);
            // Only the pages of the picture's own ratio.
            if (width - exact.width > 1 || height - exact.height > 1) continue;
            SCOPED_TRACE(std::to_string(page.width) + "x" + std::to_string(page.height) + " in " +
                         std::to_string(width) + "x" + std::to_string(height));
            const auto fit = fitShow(page, width, height);
            EXPECT_EQ(fit.inPicture, (ScreenRect{0, 0, width, height}));
            EXPECT_EQ(fit.slide.width, width);
            EXPECT_EQ(fit.slide.height, height);
            // Past 2560 pixels the office's rounding blends more of the page's far edges:
            // seen pale at 3840x2160, white at 7680x4320.
            const int blended = width > 5120 ? 6 : width > 2560 ? 4 : 2;
            const ScreenRect painted = officeFit(page, fit.monitor.width, fit.monitor.height);
            EXPECT_GE(painted.width - 1, fit.slide.width + blended);
            EXPECT_GE(painted.height - 1, fit.slide.height + blended);
        }
    }
}

TEST(ShowFit, APageOfAnyRatioFitsTheScreenAndOneOfNoSizeFillsThePicture) {
    // A banner: the margin would take a monitor far wider than the screen.
    const auto banner = fitShow({100000, 1000}, 1920, 1080);
    EXPECT_LE(banner.monitor.width, 1920 + kShowFitSlack);
    EXPECT_LE(banner.monitor.height, 1080 + kShowFitSlack);
    const ScreenRect painted =
        officeFit({100000, 1000}, banner.monitor.width, banner.monitor.height);
    EXPECT_LE(banner.slide.x + banner.slide.width, painted.x + painted.width);
    EXPECT_EQ(banner.slide.width, banner.inPicture.width);

    const auto none = fitShow({0, 0}, 1920, 1080);
    EXPECT_EQ(none.inPicture, (ScreenRect{0, 0, 1920, 1080}));
}

}  // namespace
