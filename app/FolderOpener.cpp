/*
 * Opens a folder through QDesktopServices, but only after a probe says a file manager exists. The
 * default probe needs xdg-open, then asks xdg-mime for the default program for directories. When
 * the probe says no or opening fails, a message box shows the path instead. The probe is called
 * through g_fileManagerProbe, so it can be replaced.
 */
#include "app/FolderOpener.h"

#include "options/OptionsMessageBox.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

bool FileManagerAvailable()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return false;
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        return true;  // xdg-open alone: it finds a program its own way
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("inode/directory")});
    // Blocks the calling thread for up to 10 s. On timeout the query is killed and reaped for up
    // to 1 s, and the answer counts as yes.
    if (!query.waitForFinished(10000)) {
        query.kill();
        query.waitForFinished(1000);
        return true;  // no answer: let xdg-open try
    }
    // A default is set when xdg-mime prints anything other than whitespace.
    return !QString::fromUtf8(query.readAllStandardOutput()).trimmed().isEmpty();
}

bool (*g_fileManagerProbe)() = FileManagerAvailable;

QString NoFileManagerText(const std::string& folder)
{
    return QCoreApplication::translate("FolderOpener", "没有可以打开文件夹的文件管理器。文件夹位置：\n%1")
        .arg(QString::fromStdString(folder));
}

bool OpenFolderOrShowPath(const std::string& folder, QWidget* parent)
{
    if (g_fileManagerProbe() && QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))))
        return true;
    COptionsMessageBox::Show(parent, QMessageBox::Information, NoFileManagerText(folder), QMessageBox::Ok);
    return false;
}
