// A deck's pictures keep its page's shape where one side is asked, and a small picture is
// painted at a size the office paints well, on a screen that holds it.
#include <gtest/gtest.h>

#include "PictureShape.h"

namespace vistrello::convert {
namespace {

constexpr impress::PageSize kWide{28000, 15750}, kFourThree{24000, 18000},
    kSixteenTen{28000, 17500}, kPortrait{21000, 29700};

TEST(PictureShapeTest, OneSideAskedTheOtherFollowsThePage) {
    const struct {
        PixelSize asked;
        impress::PageSize page;
        PixelSize picture;
    } cases[] = {
        {{1920, 1080}, kFourThree, {1920, 1080}},  // both asked: letterboxed as asked
        {{400, 0}, kWide, {400, 225}},
        {{400, 0}, kFourThree, {400, 300}},
        {{400, 0}, kSixteenTen, {400, 250}},
        {{0, 300}, kWide, {533, 300}},
        {{0, 300}, kFourThree, {400, 300}},
        {{16, 0}, kWide, {16, 9}},
        {{160, 0}, {}, {160, 90}},             // a page of no size counts as 16:9
        {{7680, 0}, kPortrait, {7680, 4320}},  // bounded by the largest picture
    };
    for (const auto& each : cases)
        EXPECT_EQ(pictureFor(each.asked, each.page), each.picture)
            << each.asked.width << "x" << each.asked.height;
}

TEST(PictureShapeTest, ASmallPictureIsShownAtAWholeMultipleWithinTheScreen) {
    const PixelSize large{7680, 4320};
    EXPECT_EQ(shownFor({1920, 1080}, large), (PixelSize{1920, 1080}));
    EXPECT_EQ(shownFor({160, 90}, large), (PixelSize{960, 540}));
    EXPECT_EQ(shownFor({320, 240}, large), (PixelSize{960, 720}));
    EXPECT_EQ(shownFor({16, 9}, large), (PixelSize{960, 540}));
    // No larger than the screen: the picture's shape kept.
    EXPECT_EQ(shownFor({1000, 2000}, {1920, 1920}), (PixelSize{960, 1920}));
    for (const PixelSize asked : {PixelSize{160, 0}, PixelSize{1920, 0}, PixelSize{0, 300},
                                  PixelSize{640, 480}, PixelSize{16, 0}}) {
        const PixelSize screen = screenFor(asked);
        for (const auto& page : {kWide, kFourThree, kSixteenTen}) {
            const PixelSize picture = pictureFor(asked, page);
            const PixelSize shown = shownFor(picture, screen);
            EXPECT_LE(shown.width, screen.width);
            EXPECT_LE(shown.height, screen.height);
            // Painted well, at a whole multiple: the scaling down averages whole blocks.
            EXPECT_GE(shown.width, std::min(960, screen.width));
            EXPECT_EQ(shown.width % picture.width, 0) << picture.width << " in " << shown.width;
            EXPECT_EQ(shown.height % picture.height, 0);
        }
    }
}

}  // namespace
}  // namespace vistrello::convert
