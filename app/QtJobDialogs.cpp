#include "QtJobDialogs.h"

#include "DeckKind.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace vistrello {

QtJobDialogs::QtJobDialogs(QWidget* owner) : owner_(owner), OpenDialog1_(owner) {
    OpenDialog1_.setObjectName("OpenDialog1");
    OpenDialog1_.setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name need not exist, and nothing is added to it.
    OpenDialog1_.setFileMode(QFileDialog::AnyFile);
    OpenDialog1_.setOption(QFileDialog::HideNameFilterDetails);
    // Bracket patterns, since the file system here tells letter cases apart. The first is
    // the one shown; the second names every kind a deck may be.
    QStringList names, patterns;
    for (const QString& extension :
         QString::fromStdString(impress::deckExtensionsText()).split(", ")) {
        names += extension.mid(1).toUpper();
        QString pattern = "*.";
        for (const QChar c : extension.mid(1))
            pattern += c.isLetter() ? QString("[%1%2]").arg(c.toLower(), c.toUpper()) : QString(c);
        patterns += pattern;
    }
    OpenDialog1_.setNameFilters(
        {"PowerPoint presentations (PPT, PPS) (*.[pP][pP][tT] *.[pP][pP][sS])",
         "All presentations (" + names.join(", ") + ") (" + patterns.join(' ') + ")"});
    OpenDialog1_.setIconProvider(&icons_);
}

QMimeType NameOnlyIconProvider::typeOf(const QFileInfo& info) const {
    return types_.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
}

QIcon NameOnlyIconProvider::icon(const QFileInfo& info) const {
    if (info.isDir()) return icon(Folder);
    return QIcon::fromTheme(typeOf(info).iconName(), icon(File));
}

QString NameOnlyIconProvider::type(const QFileInfo& info) const {
    if (info.isDir()) return QFileIconProvider::type(info);
    return typeOf(info).comment();
}

std::optional<std::string> QtJobDialogs::choosePresentation() {
    if (!lastChosen_.isEmpty()) OpenDialog1_.selectFile(lastChosen_);
    const int answer = OpenDialog1_.exec();
    // The file name's completion list may outlive the dialog; it must not stand
    // in front of the slide show.
    for (auto* completer : OpenDialog1_.findChildren<QCompleter*>())
        if (completer->popup()) completer->popup()->hide();
    if (answer != QDialog::Accepted) return std::nullopt;
    const QStringList files = OpenDialog1_.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    // Qt reads double quotes in the name field as a list of names, even when only one file
    // can be chosen: a name with quotes is taken whole.
    const auto* name = OpenDialog1_.findChild<QLineEdit*>("fileNameEdit");
    lastChosen_ = name && name->text().contains(u'"')
                      ? OpenDialog1_.directory().absoluteFilePath(name->text())
                      : files.first();
    return lastChosen_.toStdString();
}

bool QtJobDialogs::confirmOverwrite(const std::string& message) {
    QMessageBox box(QMessageBox::Warning, "Avertissement", QString::fromStdString(message),
                    QMessageBox::NoButton, owner_);
    box.setTextFormat(Qt::PlainText);
    // The same role for both keeps them in this order: "OK" left, "&Abandonner" right.
    QPushButton* ok = box.addButton("OK", QMessageBox::ActionRole);
    QPushButton* abandon = box.addButton("&Abandonner", QMessageBox::ActionRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        box.move(screen->geometry().center() - box.rect().center());
    box.exec();
    return box.clickedButton() != abandon;
}

}  // namespace vistrello
