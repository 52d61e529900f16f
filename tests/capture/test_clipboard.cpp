/*
 * Checks how TClipboard nests its opens, against a fake system clipboard that counts how often it
 * is emptied. The old content goes once, at the first put after the outermost open; later puts,
 * even after an inner close, only replace the picture.
 */
#include <gtest/gtest.h>

#include "Clipboard.h"
#include "FakeDesktop.h"

namespace vistrello::testing {
namespace {

QImage picture(QColor colour) {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST(TClipboardTest, EmptiesOnlyAtTheFirstPutAfterTheOutermostOpen) {
    FakeClipboard system;
    TClipboard clipboard(system);
    clipboard.Open();
    clipboard.Open();
    EXPECT_EQ(clipboard.openCount(), 2);
    clipboard.setBitmap(picture(Qt::red));
    clipboard.setBitmap(picture(Qt::green));
    EXPECT_EQ(system.emptied, 1);
    clipboard.Close();
    clipboard.setBitmap(picture(Qt::blue));  // still inside the outer open
    EXPECT_EQ(system.emptied, 1);
    clipboard.Close();
    EXPECT_EQ(clipboard.openCount(), 0);
    EXPECT_EQ(clipboard.bitmap().pixelColor(0, 0), QColor(Qt::blue));

    // The outermost close ended the earlier round, so this first put empties again, which makes
    // two in all.
    clipboard.Open();
    clipboard.setBitmap(picture(Qt::red));
    EXPECT_EQ(system.emptied, 2);
    clipboard.Close();
    clipboard.Close();  // one close too many does not go below zero
    EXPECT_EQ(clipboard.openCount(), 0);
}

TEST(TClipboardTest, AnOpenWithoutPutsLeavesTheContent) {
    FakeClipboard system;
    system.content = picture(Qt::yellow);
    TClipboard clipboard(system);
    clipboard.Open();
    clipboard.Close();
    // Opening alone must not cost the user what was on the clipboard.
    EXPECT_EQ(system.emptied, 0);
    EXPECT_EQ(system.content.pixelColor(0, 0), QColor(Qt::yellow));
}

}  // namespace
}  // namespace vistrello::testing
