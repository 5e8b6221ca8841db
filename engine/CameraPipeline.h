// A camera's pipeline as its capture worker runs it: the source, then the stages in the order
// they were added (the stamp first, then the sinks). Each pass takes the camera's next picture,
// or none when a stage is due without one, and hands it through every stage. New pictures are
// worked on in turn with the other cameras (CaptureTurns). Capture worker only.
#pragma once
#include "engine/FrameStage.h"
#include "engine/PictureSource.h"

#include <memory>
#include <vector>

class CameraChannel;
class EngineReports;

class CameraPipeline {
public:
    // The longest a pass waits for a picture: the stop, photo and segment requests and a lost
    // signal are seen within this.
    static constexpr int kIdleWaitMs = 250;
    // The longest a new picture waits for its turn before it is worked on without one.
    static constexpr int kTurnWaitMs = 250;

    CameraPipeline(CameraChannel& channel, EngineReports& reports);
    void Add(std::unique_ptr<FrameStage> stage);
    // Starts the source; false when the camera's reader cannot have a thread.
    bool Start();
    // One pass through every stage. False when the run stops: the stages have had their last
    // pass (Stop) and the source has ended.
    bool RunPass();

private:
    // How long the pass may wait for a picture: until the first stage is due, at most kIdleWaitMs.
    int WaitMs() const;

    CameraChannel& m_channel;
    PictureSource m_source;
    std::vector<std::unique_ptr<FrameStage>> m_stages;
    FramePass m_pass;
    PictureNeed m_need = PictureNeed::All;  // as the stages asked after the last pass
    bool m_caughtUp = true;  // a new picture came since every picture is decoded again
    time_t m_labelTime = -1;  // the second of m_pass.label
    void AskSource();
};
