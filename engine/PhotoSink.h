// The photo sink: saves the stamped picture as a JPEG photo when one is asked for, by the state
// word or by a new photo generation, and tells the status line where it went. Capture worker only.
#pragma once
#include "engine/FrameStage.h"

#include <atomic>
#include <string>

class EngineReports;

class PhotoSink : public FrameStage {
public:
    // saveFolder: the run's save folder (ending with '/'); number: the camera's number in names;
    // generation: counts the photos asked for in this process.
    PhotoSink(std::string saveFolder, int number, const std::atomic<int>& generation, EngineReports& reports);
    void Pass(FramePass& pass) override;

private:
    const std::string m_saveFolder;
    const int m_number;
    const std::atomic<int>& m_generation;
    EngineReports& m_reports;
    int m_served;
};
