/*
 * Shows a failure to the user as a critical message box. showErrorBox takes its title from the
 * running executable through applicationTitle and its text from errorBoxText, then blocks until
 * the box is closed. Both helpers are plain string functions without Qt, so they can be called
 * before an application object exists.
 */
#include "ErrorBox.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QShortcut>

namespace vistrello {

std::string errorBoxText(const std::string& message) {
    // The cast makes UTF-8 bytes above 0x7F compare as large values where char is signed. "Failed"
    // becomes "Failed.", while "Done." and "(x)" stay as they are.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

std::string applicationTitle(const std::string& executablePath) {
    // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // string.
    std::string name = executablePath.substr(executablePath.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    // ASCII letters only, from the second on: "/opt/MyApp.bin" gives "Myapp".
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
    }
    return name;
}

void showErrorBox(const std::string& message) {
    const std::string executable = QCoreApplication::instance()
                                       ? QCoreApplication::applicationFilePath().toStdString()
                                       : std::string("Vistrello");
    // Must be declared before the shortcut, which has it as parent and captures it by reference:
    // the shortcut is then destroyed first.
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(applicationTitle(executable)),
                    QString::fromStdString(errorBoxText(message)), QMessageBox::Ok);
    // Messages may hold file names or markup characters, which must appear literally.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // Ctrl+C copies the box as the system's own message box does, to paste into a report.
    const QShortcut copy(QKeySequence::Copy, &box, [&box] {
        const QString line = QStringLiteral("---------------------------\n");
        QGuiApplication::clipboard()->setText(line + box.windowTitle() + "\n" + line + box.text() +
                                              "\n" + line + QStringLiteral("OK\n") + line);
    });
    box.exec();
}

}  // namespace vistrello
