// The photo sink: saves the stamped picture as a JPEG photo when one is asked for, by the state
// word or by a new photo generation, and tells the status line where it went. Capture worker only.
#pragma once
#include "engine/FrameStage.h"

#include <atomic>
#include <memory>
#include <string>

class EngineReports;
class OwnFileCatalogue;

class PhotoSink : public FrameStage {
public:
    // saveFolder: the run's save folder (ending with '/'); number: the camera's number in names;
    // generation: counts the photos asked for in this process; catalogue: where each photo made
    // is entered (none: not entered).
    PhotoSink(std::string saveFolder, int number, const std::atomic<int>& generation, EngineReports& reports,
              std::shared_ptr<OwnFileCatalogue> catalogue = nullptr);
    // A photo asked for is taken from the camera's latest picture; while a copied camera decodes
    // none, from the first new one (at most kWaitMs after the request; never without signal).
    void Pass(FramePass& pass) override;
    PictureNeed Need() const override { return m_pending ? PictureNeed::All : PictureNeed::None; }
    static constexpr int kWaitMs = 10000;

private:
    const std::string m_saveFolder;
    const int m_number;
    const std::atomic<int>& m_generation;
    EngineReports& m_reports;
    std::shared_ptr<OwnFileCatalogue> m_catalogue;
    int m_served;
    bool m_pending = false;
    Clock::time_point m_askedAt;
};
