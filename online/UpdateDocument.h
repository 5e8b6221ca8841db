// Reader of the update description document: byte-wise, case-sensitive substring searches (the
// document is not parsed as XML). Pure functions, any thread.
#pragma once
#include "online/UpdateInfo.h"

#include <string>

// Value of a simple element: from right after the first "<tag>" in the document up to the first
// "</" after it, unchanged. False (value untouched) without the opening tag or without a "</".
bool FindElementValue(const std::string& doc, const std::string& tag, std::string& value);

// Reads the simple elements (name, version, downurl, downurl2, help, bbs, news, ad, mailme) into
// their fields - a bbs value fills bbsUrl and blogUrl - and, when the document has a scripts
// section, the section through ParseScripts. Fields without an element keep their values; scripts
// are appended to (the caller empties them). Returns true when the document carries a version.
bool ParseUpdateDocument(const std::string& doc, UpdateInfo& info);

// The text from the first "<scripts" up to the first "</scripts" after it; false without both.
bool FindScriptsSection(const std::string& doc, std::string& section);

// Fills scriptPath, scriptRoot, scriptRoot2 and appends one ScriptEntry per script element.
void ParseScripts(const std::string& section, UpdateInfo& info);

// A text of fewer than 2 characters stays as it is; otherwise every "/" becomes a backslash and a
// backslash ends the text.
std::string NormalizeFolderText(const std::string& text);

// The text without leading and trailing white space.
std::string TrimWhiteSpace(const std::string& text);
