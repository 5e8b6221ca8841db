// What a channel's stages tell the cell, the status line and the host: the recording's faults and
// recoveries, a lost or returned signal, notices appended to a cell. Any thread.
#pragma once
#include "engine/CameraChannel.h"

#include <QString>
#include <cstdarg>
#include <string>

class CPreviewCell;
class EngineReports;

// printf-style status text, with the format in the language of the interface (the same
// conversions in the same order). Any thread.
QString FormatStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));
QString FormatStatusV(const char* format, va_list ap);

// What a cell and the status line say when the file system refuses a recording.
std::string RecordingFaultText(int err, const std::string& systemText);
// Tells the cell, the status line and the host what became of a channel's recording.
void ReportRecording(EngineReports& reports, CameraChannel* ch, CameraChannel::RecordEvent event);
// A recording's file failed (err, the system's text): the channel waits for a new file, and says so.
void ReportFileFault(EngineReports& reports, CameraChannel& ch, int err, const std::string& text);
// Tells the cell, the status line and the host that a camera lost its picture or has it again.
void ReportSignal(EngineReports& reports, CameraChannel* ch, bool lost);
// Appends text to a cell's window text on the UI thread; the caller does not wait.
void AppendCellText(CPreviewCell* cell, const QString& text);
