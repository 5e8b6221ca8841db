#include "engine/StampStage.h"

#include "engine/ChannelSource.h"
#include "engine/Letterbox.h"

#include <opencv2/imgproc.hpp>

StampStage::StampStage(cv::Size size, bool drawLabel, bool fitToSize)
    : m_size(size), m_drawLabel(drawLabel), m_fit(fitToSize), m_label(size)
{
}

void StampStage::Pass(FramePass& pass)
{
    if (pass.lost) {
        // The no-signal picture is labelled again when the second changes.
        if (pass.label != m_lostLabel) {
            m_lostLabel = pass.label;
            if (m_noSignal.empty())
                m_noSignal = NoSignalPicture(m_size);
            m_noSignal.copyTo(pass.picture);
            m_label.Draw(pass.picture, pass.label);
        }
        return;
    }
    m_lostLabel.clear();
    if (!pass.fresh)
        return;
    if (m_fit && pass.incoming.size() != m_size && pass.incoming.type() == CV_8UC3) {
        // A camera that came back in another size, or changed size within its stream, goes on in
        // the file's size, its picture kept in proportion.
        Letterbox(pass.incoming, m_sized, m_size);
        cv::swap(pass.incoming, m_sized);
    }
    if (m_drawLabel)
        m_label.Draw(pass.incoming, pass.label);
    // The picture stands until the next one; the old buffer takes the next read, so a picture
    // costs no copy.
    cv::swap(pass.incoming, pass.picture);
}
