// Where the program's resources (help page, sounds) are: beside the executable in a build folder,
// or <prefix>/share/wardex/ of a program installed with its executable in <prefix>/bin. Any thread.
#pragma once
#include <string>

// The resource folder of the running program, with a trailing '/'.
std::string GetResourceFolder();
// The same lookup for an executable in exeFolder (trailing '/'): exeFolder when the resources are
// there, else the installed share folder when they are there, else exeFolder.
std::string ResourceFolderFor(const std::string& exeFolder);
// True when the resources are not beside the executable but in the installed share folder.
bool IsInstalledLayout(const std::string& exeFolder);
