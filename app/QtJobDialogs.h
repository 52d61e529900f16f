#pragma once

#include <QFileDialog>
#include <QString>

#include "JobDialogs.h"

class QWidget;

namespace vistrello {

// The open-file dialog and the overwrite question, as Qt shows them.
class QtJobDialogs : public JobDialogs {
public:
    explicit QtJobDialogs(QWidget* owner);

    std::optional<std::string> choosePresentation() override;
    bool confirmOverwrite(const std::string& message) override;

    QFileDialog& OpenDialog1() { return OpenDialog1_; }

private:
    QWidget* owner_;
    QFileDialog OpenDialog1_;
    QString lastChosen_;
};

}  // namespace vistrello
