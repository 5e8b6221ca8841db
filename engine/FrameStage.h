// One pass of a capture worker through its camera's stages, and what a stage is. A camera's
// pictures come from its source, get the time label (the stamp), and then reach every sink:
// preview, recorder, photo. A new kind of work is a new stage; the worker's loop stays as it is.
// Stages run on their camera's capture worker only.
#pragma once
#include "devices/PictureNeed.h"

#include <opencv2/core.hpp>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

struct FramePass {
    // The camera's new picture of this pass as the source handed it over; the stamp takes it.
    cv::Mat incoming;
    // What stands for the camera now, stamped: its newest picture, or the no-signal picture while
    // it gives none. Empty until there is one. Kept from pass to pass.
    cv::Mat picture;
    bool fresh = false;   // picture is a new camera picture of this pass
    // picture is the camera's latest: every picture is decoded and handed on. False while a copied
    // camera decodes none or only its key pictures, until a new one comes.
    bool current = true;
    // The picture is the camera's whole picture: every picture was asked for when it was made,
    // not key pictures made the size of a small cell.
    bool whole = true;
    bool lost = false;    // the camera gives no picture
    std::string reason;   // while lost: why, for the user ("用户名或密码错误"...); empty when unknown
    time_t now = 0;       // the wall-clock second of this pass
    std::string label;    // now as "YYYY-MM-DD HH:MM:SS", the text stamped into the pictures
    int32_t state = 0;    // the monitor state word as this pass read it
};

class FrameStage {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~FrameStage() = default;
    // One pass, after the stages before this one.
    virtual void Pass(FramePass& pass) = 0;
    // The run is stopping: the last pass, in place of Pass.
    virtual void Stop(FramePass&) {}
    // When this stage next needs a pass though no new picture comes; max() for never.
    virtual Clock::time_point NextDue() const { return Clock::time_point::max(); }
    // How many of the camera's pictures this stage needs decoded now (asked after each pass); a
    // camera whose stream is copied decodes only what some stage needs.
    virtual PictureNeed Need() const { return PictureNeed::None; }
};
