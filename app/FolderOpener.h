// Opens a folder in the desktop's file manager, and tells when there is none. UI thread.
#pragma once
#include <QString>
#include <string>

class QWidget;

// True when the desktop names a program for folders (xdg-mime's default for inode/directory).
bool FileManagerAvailable();

// The check OpenFolderOrShowPath makes (FileManagerAvailable unless replaced, for tests that
// catch the opened address with a URL handler of their own).
extern bool (*g_fileManagerProbe)();

// Opens folder in the file manager. Without one (or when it cannot be started) a message box
// over parent says so and shows the folder's path, which can be selected and copied; returns
// false then.
bool OpenFolderOrShowPath(const std::string& folder, QWidget* parent);

// The text of that message box.
QString NoFileManagerText(const std::string& folder);
