#include "VistrelloFP.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QPointer>
#include <QScreen>
#include <cstdio>

#include "ErrorBox.h"
#include "ExportJob.h"
#include "ShowCopy.h"
#include "icons/camera.xpm"
#include "icons/folder.xpm"
#include "ui_VistrelloFP.h"

namespace vistrello {

namespace {

// The outer size of the window as designed, title bar and borders included.
constexpr QSize kOuterSize(593, 190);

// The main window as the job sees it.
class FormJobWindow : public JobWindow {
public:
    FormJobWindow(QWidget& form, Ui::TForm1& ui) : form_(form), ui_(ui) {}

    std::string prefix() const override { return ui_.Edit1->text().toStdString(); }
    void hideWindow() override {
        focused_ = form_.focusWidget();
        form_.hide();
    }
    // Back with the keyboard focus where the user left it.
    void showWindow() override {
        form_.show();
        form_.activateWindow();
        if (focused_) focused_->setFocus();
    }
    void processMessages() override { QCoreApplication::processEvents(); }
    void showPresentationPath(const std::string& path) override {
        ui_.Label7->setText(QString::fromStdString(path));
    }
    void showVersion(const std::string& version) override {
        ui_.Label1->setText(QString::fromStdString(version));
    }
    void showSlideCount(const std::string& count) override {
        ui_.Label2->setText(QString::fromStdString(count));
    }

private:
    QWidget& form_;
    Ui::TForm1& ui_;
    QPointer<QWidget> focused_;
};

QPixmap folderGlyph() {
    QPixmap glyph(folder_xpm);
    const QImage image = glyph.toImage();
    glyph.setMask(QBitmap::fromImage(
        image.createMaskFromColor(image.pixel(0, image.height() - 1), Qt::MaskInColor)));
    return glyph;
}

}  // namespace

TForm1::TForm1(Program& program, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()), program_(program), dialogs_(this) {
    ui_->setupUi(this);
    setBackgroundRole(QPalette::Button);
    setWindowIcon(QIcon(QPixmap(camera_xpm)));
    ui_->BitBtn1->setIcon(QIcon(folderGlyph()));
    // The captions size themselves to their text, as the layout's font may be wider here;
    // the result labels keep their width and clip.
    for (QLabel* caption : {ui_->Label3, ui_->Label4, ui_->Label5, ui_->Label6})
        caption->resize(std::max(caption->width(), caption->sizeHint().width()), caption->height());
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);

    // The primary monitor need not be the one at the screen's origin.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(centredPosition(screen->geometry(), kOuterSize));
    ui_->BitBtn1->setFocus();
}

TForm1::~TForm1() = default;

QLabel* TForm1::Label1() const { return ui_->Label1; }
QLabel* TForm1::Label2() const { return ui_->Label2; }
QLabel* TForm1::Label7() const { return ui_->Label7; }
QLineEdit* TForm1::Edit1() const { return ui_->Edit1; }

QPoint TForm1::centredPosition(QRect screen, QSize outer) {
    return screen.topLeft() + QPoint(std::max(0, (screen.width() - outer.width()) / 2),
                                     std::max(0, (screen.height() - outer.height()) / 2));
}

void TForm1::BitBtn1Click() {
    FormJobWindow window(*this, *ui_);
    ExportJob job(dialogs_, window, program_.state,
                  ExportServices{program_.registry, *program_.keyboard, *program_.screen,
                                 *program_.show, *program_.clipboard, Image1Picture_, program_.wait,
                                 *program_.displayLock, *program_.input, *program_.startAhead});
    // Errors stop here: nothing may unwind through Qt's event loop.
    try {
        job.run();
    } catch (const EAbort&) {
    } catch (const std::exception& error) {
        showErrorBox(error.what());
    } catch (...) {
        showErrorBox("");
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TForm1::FormClose() { removeShowCopies(program_.state); }

}  // namespace vistrello
