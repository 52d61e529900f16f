#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "Program.h"
#include "QtJobDialogs.h"

namespace Ui {
class TForm1;
}

class QLabel;
class QLineEdit;

namespace vistrello {

// The main window.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(Program& program, QWidget* parent = nullptr);
    ~TForm1() override;

    QLabel* Label1() const;
    QLabel* Label2() const;
    QLabel* Label7() const;
    QLineEdit* Edit1() const;
    QtJobDialogs& dialogs() { return dialogs_; }

    // Where the window first appears: centred on the primary screen by its outer size.
    static QPoint centredPosition(QRect screen, QSize outer);

public slots:
    void BitBtn1Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormClose();

    std::unique_ptr<Ui::TForm1> ui_;
    Program& program_;
    QtJobDialogs dialogs_;
    QImage Image1Picture_;  // the capture surface, kept across jobs
};

}  // namespace vistrello
