// One connection test of a network camera (TestNetCamera) on a thread of its own. Created,
// polled and destroyed on the UI thread; the thread touches nothing but the job's result.
#pragma once
#include "devices/NetCameraTest.h"

#include <memory>
#include <string>
#include <thread>

class CNetCameraTestJob {
public:
    // Starts the test of url at once, and then of the camera's small stream when it has one.
    explicit CNetCameraTestJob(std::string url, std::string smallUrl = {});
    // A finished test is joined. One still running (its time limits end it within seconds) is
    // handed over to be joined later: when another job is handed over, and at the latest when
    // the program ends.
    ~CNetCameraTestJob();
    CNetCameraTestJob(const CNetCameraTestJob&) = delete;
    CNetCameraTestJob& operator=(const CNetCameraTestJob&) = delete;

    bool Finished() const;
    // The outcome; meaningful once Finished() is true.
    NetCameraTestResult Result() const;
    // The small stream's, when one was tested.
    bool TestedSmallStream() const { return m_small; }
    NetCameraTestResult SmallResult() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    const bool m_small;
    std::thread m_thread;
};
