#pragma once

#include <QFileDialog>
#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QString>

#include "JobDialogs.h"

class QWidget;

namespace vistrello {

// File types told by their names alone: reading a file to tell its type can block for good
// (a FIFO, /proc/kmsg), and the dialog reads on the window's thread.
class NameOnlyIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

private:
    QMimeType typeOf(const QFileInfo& info) const;
    QMimeDatabase types_;
};

// The open-file dialog and the overwrite question, as Qt shows them.
class QtJobDialogs : public JobDialogs {
public:
    explicit QtJobDialogs(QWidget* owner);

    std::optional<std::string> choosePresentation() override;
    bool confirmOverwrite(const std::string& message) override;

    QFileDialog& OpenDialog1() { return OpenDialog1_; }

private:
    QWidget* owner_;
    NameOnlyIconProvider icons_;  // outlives the dialog that uses it
    QFileDialog OpenDialog1_;
    QString lastChosen_;
};

}  // namespace vistrello
