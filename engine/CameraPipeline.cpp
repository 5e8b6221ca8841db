#include "engine/CameraPipeline.h"

#include "engine/CameraChannel.h"
#include "engine/EngineState.h"
#include "engine/FairTurns.h"
#include "engine/MonitorEngine.h"

#include <algorithm>
#include <optional>

CameraPipeline::CameraPipeline(CameraChannel& channel, EngineReports& reports)
    : m_channel(channel), m_source(channel, reports)
{
}

void CameraPipeline::Add(std::unique_ptr<FrameStage> stage) { m_stages.push_back(std::move(stage)); }

bool CameraPipeline::Start() { return m_source.Start(); }

int CameraPipeline::WaitMs() const
{
    auto due = FrameStage::Clock::time_point::max();
    for (const auto& stage : m_stages)
        due = std::min(due, stage->NextDue());
    if (due == FrameStage::Clock::time_point::max())
        return kIdleWaitMs;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - FrameStage::Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, kIdleWaitMs));
}

bool CameraPipeline::RunPass()
{
    ++m_channel.loops;
    m_source.Wait(m_pass, WaitMs());
    m_pass.state = ReadMonitorState();
    if (m_pass.state == StopRequested) {
        m_source.RequestStop();
        for (const auto& stage : m_stages)
            stage->Stop(m_pass);
        m_source.Stop();
        return false;
    }
    m_pass.now = time(nullptr);
    if (m_pass.label.empty() || m_pass.now != m_labelTime) {  // once a second, not with every pass
        m_labelTime = m_pass.now;
        m_pass.label = FormatTime("%Y-%m-%d %H:%M:%S", m_pass.now);
    }
    m_source.CheckSignal(m_pass);
    if (m_pass.fresh)
        m_caughtUp = true;
    m_pass.current = m_pass.fresh || (m_need == PictureNeed::All && m_caughtUp);
    m_pass.whole = m_need == PictureNeed::All;
    {
        std::optional<FairTurns::Turn> turn;
        if (m_pass.fresh) {
            turn.emplace(CaptureTurns(), kTurnWaitMs);
            ++m_channel.pictures;
        }
        for (const auto& stage : m_stages)
            stage->Pass(m_pass);
    }
    AskSource();
    m_source.Pause();
    return true;
}

void CameraPipeline::AskSource()
{
    PictureNeed need = PictureNeed::None;
    for (const auto& stage : m_stages)
        need = std::max(need, stage->Need());
    if (need != PictureNeed::All || m_need != PictureNeed::All)
        m_caughtUp = false;  // pictures are skipped, or were until now: the one at hand may be old or small
    m_need = need;
    // Key pictures alone are asked for a small preview only: they are made the cell's size at once
    // instead of a large picture that would only be scaled down.
    m_source.SetNeed(need, need == PictureNeed::KeyFrames ? cv::Size(g_cellWidth.load(), g_cellHeight.load()) : cv::Size());
    if (need == PictureNeed::None && !m_pass.lost) {
        // No stage looks at pictures now (a copied camera whose window is hidden): none is held.
        m_pass.picture.release();
        m_pass.incoming.release();
    }
}
