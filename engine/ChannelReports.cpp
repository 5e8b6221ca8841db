/*
 * Turns a channel's recording and signal events into what its preview cell, the status line and
 * the host are told. Status formats are translated first and then filled printf-style, and a
 * recording fault is worded after its errno. ReportFileFault stores the fault on the channel and
 * sets it waiting before it calls ReportRecording, which reads those fields back. AppendCellText
 * queues its change onto the cell's thread.
 */
#include "engine/ChannelReports.h"

#include "devices/PreviewCell.h"
#include "engine/EngineReports.h"
#include "platform/QueuedHandover.h"
#include "platform/UiText.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QPointer>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {
// QT_TRANSLATE_NOOP only marks the text for translation; UiText translates it when the notice is
// shown.
const char* const kFallbackNotice = QT_TRANSLATE_NOOP("MonitorEngine", "录像文件夹不可用，本次录像保存到默认文件夹");
}

QString FormatStatusV(const char* format, va_list ap)
{
    char buf[2048];
    const QByteArray translated = QCoreApplication::translate("Status", format).toUtf8();
    // Text longer than 2047 bytes is cut off. The translated format gets the caller's arguments
    // unchanged, so it must keep the same conversions in the same order.
    vsnprintf(buf, sizeof buf, translated.constData(), ap);
    return QString::fromUtf8(buf);
}

QString FormatStatus(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    QString text = FormatStatusV(format, ap);
    va_end(ap);
    return text;
}

std::string RecordingFaultText(int err, const std::string& systemText)
{
    // A full disk and an exhausted quota read the same; any errno other than these and ENOENT
    // shows the system's text.
    if (err == ENOSPC || err == EDQUOT)
        return UiString("MonitorEngine", "磁盘空间不足，录像无法写入");
    if (err == ENOENT)
        return UiString("MonitorEngine", "录像文件或文件夹已被删除，录像无法写入");
    return UiText("MonitorEngine", "录像无法写入（%1）").arg(QString::fromStdString(systemText)).toStdString();
}

void ReportFileFault(EngineReports& reports, CameraChannel& ch, int err, const std::string& text)
{
    // Set before the report, because ReportRecording words the fault from recordErrno and
    // recordError.
    ch.recordErrno = err;
    ch.recordError = text;
    ch.recordState = CameraChannel::RecordWaiting;
    ReportRecording(reports, &ch, CameraChannel::RecordEvent::Failed);
}

void ReportRecording(EngineReports& reports, CameraChannel* ch, CameraChannel::RecordEvent event)
{
    // Nothing changed: no notice, no status text and no RecordingChanged.
    if (event == CameraChannel::RecordEvent::None)
        return;
    CPreviewCell* cell = ch->cell;
    const std::string file = ch->CurrentFileName();
    if (event == CameraChannel::RecordEvent::Failed) {
        const std::string text = RecordingFaultText(ch->recordErrno, ch->recordError);
        if (cell)
            cell->SetNotice(CPreviewCell::NoticeRecording, QString::fromStdString(text));
        reports.StatusText(FormatStatus(QT_TRANSLATE_NOOP("Status", "%s：%s"), text.c_str(), file.c_str()));
    } else {
        if (cell) {
            cell->SetNotice(CPreviewCell::NoticeRecording, QString());
            // On a resume the recording notice is cleared, and a folder notice is set when the new
            // file went to the fallback folder.
            if (ch->inFallbackFolder)
                cell->SetNotice(CPreviewCell::NoticeFolder, UiText("MonitorEngine", kFallbackNotice));
        }
        if (ch->inFallbackFolder)
            reports.StatusText(FormatStatus(QT_TRANSLATE_NOOP("Status", "录像文件夹不可用，录像改为保存到：%s"), file.c_str()));
        else
            reports.StatusText(FormatStatus(QT_TRANSLATE_NOOP("Status", "录像已恢复，保存到：%s"), file.c_str()));
    }
    reports.RecordingChanged();
}

void ReportSignal(EngineReports& reports, CameraChannel* ch, bool lost)
{
    if (ch->cell)
        ch->cell->SetSignalLost(lost);
    const int number = ch->number;
    if (lost)
        reports.StatusText(FormatStatus(QT_TRANSLATE_NOOP("Status", "摄像头 #%d 无视频信号"), number));
    else
        reports.StatusText(FormatStatus(QT_TRANSLATE_NOOP("Status", "摄像头 #%d 视频信号已恢复"), number));
    reports.CameraSignal(number, QString::fromStdString(ch->name), lost);
}

void AppendCellText(CPreviewCell* cell, const QString& text)
{
    if (!cell)
        return;
    // The cell may be destroyed before the queued call runs; the QPointer is then null and the
    // call does nothing.
    QPointer<CPreviewCell> guard(cell);
    QueueCall(cell, [guard, text] {
        if (guard)
            guard->SetWindowText(guard->GetWindowText() + text);
    });
}
