#include "engine/PreviewSink.h"

#include "devices/PreviewCell.h"
#include "engine/CameraChannel.h"
#include "engine/EngineState.h"

PreviewSink::PreviewSink(CameraChannel& channel, const std::atomic<bool>& shown)
    : m_channel(channel), m_shown(shown), m_dc(channel.cell ? channel.cell->GetDC() : nullptr)
{
}

PictureNeed PreviewSink::Need() const
{
    if (!m_dc || !m_shown.load(std::memory_order_relaxed))
        return PictureNeed::None;
    const int w = g_cellWidth.load(), h = g_cellHeight.load();
    // The camera's own size (the pictures handed on for key pictures alone are the cell's).
    if (w > 0 && h > 0 && m_channel.width >= kKeyFramesRatio * w && m_channel.height >= kKeyFramesRatio * h)
        return PictureNeed::KeyFrames;
    return PictureNeed::All;
}

PreviewSink::~PreviewSink()
{
    if (m_channel.cell && m_dc)
        m_channel.cell->ReleaseDC(m_dc);
}

void PreviewSink::Pass(FramePass& pass)
{
    CPreviewCell* cell = m_channel.cell;
    if (pass.lost) {
        // The time under the no-signal text goes on each second, with the reason below it.
        const std::string text = pass.reason.empty() ? pass.label : pass.label + "\n" + pass.reason;
        if (cell && text != m_lostLabel)
            cell->SetSignalLostTime(QString::fromStdString(text));
        m_lostLabel = text;
        return;
    }
    m_lostLabel.clear();
    // Nobody sees the preview while the window is hidden, minimised or covered: no drawing then;
    // the first picture after it shows again is drawn.
    if (!pass.fresh || !m_dc || pass.picture.depth() != CV_8U || !m_shown.load(std::memory_order_relaxed))
        return;
    ++m_channel.previewsDrawn;
    IplImage header = cvIplImage(pass.picture);
    m_holder.heldImage = &header;
    RECT rect{0, 0, g_cellWidth.load(), g_cellHeight.load()};
    m_holder.DrawFitted(m_dc, &rect);
    m_holder.heldImage = nullptr;
    cell->Invalidate();
}
