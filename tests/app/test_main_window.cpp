/*
 * Tests the main window TForm1 and its dialogs on a Program put together from fakes in place of
 * PowerPoint, the keyboard, the screen and the clipboard. The fixture builds one Program for each
 * test; a test sets its state, builds the form on it and checks widgets, files on disk or what the
 * dialogs return. A dialog blocks its caller in an event loop of its own, so the user's part is
 * queued with a zero timer before the call that opens it. Qt needs an application object before
 * the first widget, hence the main at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "FakeDesktop.h"
#include "VistrelloFP.h"

namespace vistrello::testing {
namespace {

namespace fs = std::filesystem;

// The recording fakes share the caller's log, so a test can follow their calls through one object.
// The order matters for the clipboards: TClipboard is built on the object systemClipboard points
// to, which must exist by then.
std::unique_ptr<Program> fakeProgram(std::shared_ptr<CallLog> log) {
    auto program = std::make_unique<Program>();
    registerFakePowerPoint(program->registry, FakePowerPointSetup{}, log);
    program->keyboard = std::make_unique<RecordingKeyboard>(log);
    program->screen = std::make_unique<FakeScreen>(log, QSize(32, 18), std::vector<QColor>{});
    program->systemClipboard = std::make_unique<FakeClipboard>();
    program->clipboard = std::make_unique<TClipboard>(*program->systemClipboard);
    program->wait = recordingWait(log);
    program->startAhead = std::make_shared<NoStartAhead>();
    return program;
}

class MainWindowTest : public ::testing::Test {
protected:
    // Must stay above program: members are initialised in the order they are declared, and
    // fakeProgram would otherwise be handed a log not yet constructed.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::unique_ptr<Program> program = fakeProgram(log);
};

// One expected widget, with its geometry relative to its parent. The text is compared for labels
// alone and skipped when null, so those of BitBtn1 and Edit1 are checked after the loop.
struct Component {
    const char* name;
    QRect geometry;
    const char* text;
    bool autoSize = false;  // grows to show its whole text
};

TEST_F(MainWindowTest, HasItsComponentsWhereTheFormPutsThem) {
    TForm1 form(*program);
    EXPECT_EQ(form.windowTitle(), "Vistrello    V1.2");
    EXPECT_FALSE(form.windowIcon().isNull());
    const Component components[] = {
        {"Label1", {123, 72, 67, 13}, ""},
        {"Label2", {123, 129, 70, 13}, ""},
        {"Label3", {15, 72, 101, 13}, "Version PowerPoint : ", true},
        {"Label4", {15, 129, 69, 13}, "Slides copied :", true},
        {"Label5", {18, 24, 54, 13}, "Prefix with :", true},
        {"Label6", {15, 102, 64, 13}, "File Pps/Ppt :", true},
        {"Label7", {123, 102, 454, 13}, ""},
        {"Image1", {255, 9, 105, 96}, ""},
        {"Bevel1", {3, 54, 580, 2}, nullptr},
        {"BitBtn1", {423, 18, 142, 25}, "Open presentation"},
        {"Edit1", {90, 18, 310, 21}, "Image_"},
    };
    for (const auto& component : components) {
        auto* widget = form.findChild<QWidget*>(component.name);
        ASSERT_NE(widget, nullptr) << component.name;
        // The width of a text depends on the font, so for these the corner is exact and the width
        // a minimum: with 54 in the table and a size hint of 60, it must be at least 60.
        if (component.autoSize) {
            EXPECT_EQ(widget->pos(), component.geometry.topLeft()) << component.name;
            EXPECT_GE(widget->width(),
                      std::max(component.geometry.width(), widget->sizeHint().width()))
                << component.name;
        } else {
            EXPECT_EQ(widget->geometry(), component.geometry) << component.name;
        }
        if (auto* label = qobject_cast<QLabel*>(widget); label && component.text) {
            EXPECT_EQ(label->text(), component.text) << component.name;
        }
    }
    EXPECT_EQ(form.Edit1()->text(), "Image_");
    auto* button = form.findChild<QPushButton*>("BitBtn1");
    EXPECT_EQ(button->text(), "Open presentation");
    EXPECT_EQ(button->iconSize(), QSize(17, 17));
    EXPECT_FALSE(button->icon().isNull());
    // The form is not shown in this test, so isVisible() would be false for its children anyway;
    // isHidden() tells the one that was itself hidden.
    EXPECT_TRUE(form.findChild<QWidget*>("Image1")->isHidden());
}

TEST_F(MainWindowTest, TheButtonHasTheFocusAndTabGoesToThePrefix) {
    TForm1 form(*program);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    auto* button = form.findChild<QPushButton*>("BitBtn1");
    EXPECT_TRUE(button->hasFocus());
    // The chain also holds widgets that take no focus, so this asks for Edit1 as the direct
    // neighbour, with no label between.
    EXPECT_EQ(button->nextInFocusChain(), form.Edit1());
}

// The primary monitor may sit right of or below another one.
TEST(CentredPositionTest, CentresOnThePrimaryMonitorAndNeverGoesPastItsCorner) {
    // Half of the free space, rounded down: (1280 - 593) / 2 gives 343 and (720 - 190) / 2 gives
    // 265.
    EXPECT_EQ(TForm1::centredPosition({0, 0, 1280, 720}, {593, 190}), QPoint(343, 265));
    EXPECT_EQ(TForm1::centredPosition({0, 0, 1920, 1080}, {593, 190}), QPoint(663, 445));
    // The monitor's own corner is added: 1920 + 343 is 2263.
    EXPECT_EQ(TForm1::centredPosition({1920, 0, 1280, 1024}, {593, 190}), QPoint(2263, 417));
    // The window is larger than the monitor: half of 500 - 593 would put it at a negative x, with
    // its title bar cut off, so the corner is kept.
    EXPECT_EQ(TForm1::centredPosition({0, 0, 500, 100}, {593, 190}), QPoint(0, 0));
    EXPECT_EQ(TForm1::centredPosition({1280, 200, 500, 100}, {593, 190}), QPoint(1280, 200));
}

// Which file a name stands for now.
FileIdentity identityOf(const std::string& path) {
    // Zeroed because EXPECT lets the function go on after a failed lstat. A symbolic link is not
    // followed: the identity is that of the name itself.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return {info.st_dev, info.st_ino};
}

TEST_F(MainWindowTest, ClosingDeletesEveryShowCopyOfTheRunAndNothingElse) {
    TemporaryFolder folder;
    for (const char* name : {"a", "b", "c", "d"}) {
        fs::create_directories(folder.file(name));
        writeFile(folder.file(name + std::string("/QEL_PPT.pps")), "a copy");
    }
    for (const char* copy : {"a/QEL_PPT.pps", "b/QEL_PPT.pps", "d/QEL_PPT.pps"})
        program->state.showCopies[folder.file(copy)] = identityOf(folder.file(copy));
    program->state.ShowCopyFileName = folder.file("b/QEL_PPT.pps");
    // Another job in that folder has written its own copy since: it is not ours to remove.
    writeFile(folder.file("d/other"), "another job's copy");
    // Both files exist until the rename, so the new one surely has another inode. Deleting the old
    // copy and writing it again could reuse the number and make the two look the same.
    fs::rename(folder.file("d/other"), folder.file("d/QEL_PPT.pps"));
    {
        TForm1 form(*program);
        form.show();
        EXPECT_TRUE(form.close());
    }
    EXPECT_FALSE(fs::exists(folder.file("a/QEL_PPT.pps")));
    EXPECT_FALSE(fs::exists(folder.file("b/QEL_PPT.pps")));
    EXPECT_TRUE(fs::exists(folder.file("c/QEL_PPT.pps")));  // not made by this run
    EXPECT_EQ(readFile(folder.file("d/QEL_PPT.pps")), "another job's copy");

    TForm1 again(*program);  // the copy is gone already: nothing happens
    again.show();
    EXPECT_TRUE(again.close());
}

// After jobs on ".pps" decks only, a file under the copy's name beside them is not ours.
TEST_F(MainWindowTest, ClosingAfterPpsJobsOnlyDeletesNothing) {
    TemporaryFolder folder;
    writeFile(folder.file("QEL_PPT.pps"), "someone's file");
    writeFile(folder.file("talk.pps"), "a presentation");
    program->state.ShowFileName = folder.file("talk.pps");
    // The test rests on this: with no copy recorded, closing must not work out a name from the
    // folder of ShowFileName, where QEL_PPT.pps lies.
    ASSERT_TRUE(program->state.ShowCopyFileName.empty());
    TForm1 form(*program);
    form.show();
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(fs::exists(folder.file("QEL_PPT.pps")));
}

TEST_F(MainWindowTest, TheFileDialogAcceptsATypedNameAndStartsAtTheLastChoiceNextTime) {
    TemporaryFolder folder;
    TForm1 form(*program);
    form.show();
    QFileDialog& dialog = form.dialogs().OpenDialog1();
    EXPECT_EQ(dialog.fileMode(), QFileDialog::AnyFile);
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_TRUE(dialog.testOption(QFileDialog::HideNameFilterDetails));
    EXPECT_TRUE(dialog.defaultSuffix().isEmpty());
    ASSERT_EQ(dialog.nameFilters().size(), 2);
    EXPECT_TRUE(dialog.nameFilters()[0].startsWith("PowerPoint presentations (PPT, PPS) ("));
    EXPECT_TRUE(dialog.selectedNameFilter().startsWith("PowerPoint presentations (PPT, PPS)"));
    EXPECT_TRUE(dialog.nameFilters()[1].startsWith(
        "All presentations (PPT, PPS, POT, PPTX, PPTM, PPSX, PPSM, POTX, POTM, ODP, OTP, FODP) ("));
    // Each lists its kinds in any letter case, and nothing else.
    const auto patterns = [&](int filter) {
        const QString text = dialog.nameFilters()[filter];
        // The label has parentheses of its own, so the patterns start at the last one. The length
        // leaves out both parentheses: in "X (A) (*.a *.b)" open is 6 and the size 15, which
        // leaves the 7 characters "*.a *.b".
        const auto open = text.lastIndexOf('(');
        return text.mid(open + 1, text.size() - open - 2).split(' ');
    };
    for (const char* name : {"a.ppt", "B.PPS", "c.Ppt"}) {
        EXPECT_TRUE(QDir::match(patterns(0), name)) << name;
        EXPECT_TRUE(QDir::match(patterns(1), name)) << name;
    }
    for (const char* name : {"d.pptx", "E.PPSX", "f.OdP", "g.pptm", "h.POTX", "i.fodp", "j.pot"}) {
        EXPECT_FALSE(QDir::match(patterns(0), name)) << name;
        EXPECT_TRUE(QDir::match(patterns(1), name)) << name;
    }
    for (const char* name : {"notes.txt", "talk.ppt.bak", "odp"})
        EXPECT_FALSE(QDir::match(patterns(1), name)) << name;

    const QString typed = QString::fromStdString(folder.file("not yet there.PpS"));
    QTimer::singleShot(0, [&] {
        dialog.selectFile(typed);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    EXPECT_EQ(form.dialogs().choosePresentation(), typed.toStdString());

    QStringList offered;
    QTimer::singleShot(0, [&] {
        // Read before rejecting, this is what the dialog offers on opening the second time: the
        // file accepted in the first run.
        offered = dialog.selectedFiles();
        dialog.reject();
    });
    EXPECT_EQ(form.dialogs().choosePresentation(), std::nullopt);
    EXPECT_EQ(offered, QStringList{typed});
    EXPECT_EQ(dialog.directory().absolutePath().toStdString(), folder.path());
}

TEST_F(MainWindowTest, TheFileDialogTakesATypedNameWithQuotesWhole) {
    TemporaryFolder folder;
    writeFile(folder.file("it's \"quoted\".ppt"), "");
    TForm1 form(*program);
    QFileDialog& dialog = form.dialogs().OpenDialog1();
    auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    // Qt's file dialog takes quotes in this field as marks around several file names. Here the
    // whole text must come back as one name in the folder, whether or not such a file exists.
    for (const std::string typed : {"it's \"quoted\".ppt", "\"a\" \"b\".pps", "plain.ppt"}) {
        dialog.setDirectory(QString::fromStdString(folder.path()));
        QTimer::singleShot(0, [&] {
            name->setText(QString::fromStdString(typed));
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        EXPECT_EQ(form.dialogs().choosePresentation(), folder.file(typed)) << typed;
    }
}

TEST_F(MainWindowTest, TheFileDialogListsPresentationsInAnyLetterCase) {
    TemporaryFolder folder;
    for (const char* name : {"a.ppt", "b.PPS", "c.PpT", "d.pps", "e.pptx", "f.txt", "g.ppt.bak"})
        writeFile(folder.file(name), "");
    TForm1 form(*program);
    QFileDialog& dialog = form.dialogs().OpenDialog1();
    auto* model = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    dialog.setDirectory(QString::fromStdString(folder.path()));
    dialog.show();
    const QModelIndex root = model->index(QString::fromStdString(folder.path()));
    QStringList listed;
    // The model reads the folder in the background, so its rows are polled. The list starts afresh
    // at each try, or names would pile up. Files the filter refuses may stay as disabled rows,
    // hence the test of the flag; a fifth enabled name would fail the comparison below.
    const bool loaded = QTest::qWaitFor([&] {
        listed.clear();
        for (int row = 0; row < model->rowCount(root); ++row)
            if (model->flags(model->index(row, 0, root)) & Qt::ItemIsEnabled)
                listed << model->index(row, 0, root).data().toString();
        return listed.size() >= 4;
    });
    EXPECT_TRUE(loaded);
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"a.ppt", "b.PPS", "c.PpT", "d.pps"}));
    dialog.reject();
}

// Answers the overwrite question once it is up, and reports what it saw.
struct Answer {
    // Also the end of the test's name, so it must be unique and hold no spaces or punctuation.
    const char* name;
    std::function<void(QMessageBox&)> act;
    bool goesOn;
};

class OverwriteQuestionTest : public MainWindowTest,
                              public ::testing::WithParamInterface<Answer> {};

TEST_P(OverwriteQuestionTest, OkIsDefaultAndEscapeOnlyAbandonEnds) {
    TForm1 form(*program);
    form.show();
    QString title, text;
    QStringList buttons;
    bool okIsDefault = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        auto ordered = box->buttons();
        // The order of buttons() need not be that on the screen, which varies with the platform's
        // style; sorting by x gives them from left to right.
        std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) {
            return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
        });
        for (auto* button : ordered) buttons << button->text();
        okIsDefault = box->defaultButton() && box->defaultButton()->text() == "OK";
        // Qt matches shortcuts such as Alt+A in the active window, so the box must be active
        // before the answer is sent.
        box->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(box));
        GetParam().act(*box);
        // An answer that did not close the box fails instead of hanging.
        QTimer::singleShot(2000, [guard = QPointer<QMessageBox>(box)] {
            // The pointer turns null once the box is destroyed, so after a proper answer a late
            // timer does nothing.
            if (!guard) return;
            ADD_FAILURE() << "the question is still open";
            guard->done(0);
        });
    });
    const bool goesOn = form.dialogs().confirmOverwrite("Le fichier \nx\nexiste déja.");
    EXPECT_EQ(goesOn, GetParam().goesOn);
    EXPECT_EQ(title, "Avertissement");
    EXPECT_EQ(text, "Le fichier \nx\nexiste déja.");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, (QStringList{"OK", "&Abandonner"}));
    EXPECT_TRUE(okIsDefault);
}

// Escape and the close box go on just as Return does. The A of "&Abandonner" is its mnemonic,
// which QMessageBox takes with or without Alt.
INSTANTIATE_TEST_SUITE_P(
    Answers, OverwriteQuestionTest,
    ::testing::Values(
        Answer{"Return", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, true},
        Answer{"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, true},
        Answer{"CloseBox", [](QMessageBox& box) { box.close(); }, true},
        Answer{"LetterA", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_A); }, false},
        Answer{"AltA", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_A, Qt::AltModifier); },
               false},
        Answer{"ClickAbandon",
               [](QMessageBox& box) {
                   for (auto* button : box.buttons())
                       if (button->text() == "&Abandonner") button->click();
               },
               false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vistrello::testing

int main(int argc, char** argv) {
    // Widget tests need no display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform is chosen as this is constructed, so the variable must be set first; a value
    // given from outside is kept.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
