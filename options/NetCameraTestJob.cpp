/*
 * Runs the test of one camera, and then of its small stream, on a std::thread that writes into a
 * State it shares with the job. The finished flag is set last, so the UI thread reads the results
 * only after it sees that flag. Destroying a job joins a finished thread at once; a running one
 * goes to LeftoverTests, which keeps the thread and its State together until it is joined.
 */
#include "options/NetCameraTestJob.h"

#include <QCoreApplication>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

struct CNetCameraTestJob::State {
    // Stored after both results, so a reader that sees true also sees them.
    std::atomic<bool> finished{false};
    NetCameraTestResult result;  // written before finished is set, read after
    NetCameraTestResult small;
};

namespace {

// Threads of tests whose dialog went away before they ended; joined when another one is handed
// over and they are done, and all of them when the application object goes away (before the
// libraries' own objects are torn down at exit).
class LeftoverTests {
public:
    static LeftoverTests& Instance()
    {
        static LeftoverTests instance;
        return instance;
    }
    // Registers a routine that runs when the QCoreApplication is destroyed and joins the threads
    // still held then.
    LeftoverTests() { qAddPostRoutine([] { Instance().JoinAll(); }); }
    void Add(std::thread thread, std::shared_ptr<CNetCameraTestJob::State> state)
    {
        std::vector<std::thread> done;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Takes out the threads that have finished and joins them after the lock is released,
            // so a join never happens while the mutex is held.
            for (auto it = m_tests.begin(); it != m_tests.end();) {
                if (it->second->finished) {
                    done.push_back(std::move(it->first));
                    it = m_tests.erase(it);
                } else {
                    ++it;
                }
            }
            m_tests.emplace_back(std::move(thread), std::move(state));
        }
        for (std::thread& t : done)
            t.join();
    }
    ~LeftoverTests() { JoinAll(); }
    void JoinAll()
    {
        std::vector<std::pair<std::thread, std::shared_ptr<CNetCameraTestJob::State>>> tests;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The list is swapped out under the lock and joined outside it.
            tests.swap(m_tests);
        }
        for (auto& [thread, state] : tests)
            thread.join();
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::thread, std::shared_ptr<CNetCameraTestJob::State>>> m_tests;
};

}  // namespace

CNetCameraTestJob::CNetCameraTestJob(std::string url, std::string smallUrl)
    : m_state(std::make_shared<State>()), m_small(!smallUrl.empty())
{
    // Creates the registry now, so its post routine is registered before any job can be handed
    // over.
    LeftoverTests::Instance();
    // The lambda holds its own shared_ptr to State, so the state lives on if the job is destroyed
    // first.
    m_thread = std::thread([state = m_state, url = std::move(url), smallUrl = std::move(smallUrl)] {
        state->result = TestNetCamera(url);
        if (!smallUrl.empty())
            state->small = TestNetCamera(smallUrl);
        state->finished = true;
    });
}

CNetCameraTestJob::~CNetCameraTestJob()
{
    if (!m_thread.joinable())
        return;
    if (m_state->finished)
        m_thread.join();
    else
        LeftoverTests::Instance().Add(std::move(m_thread), m_state);
}

bool CNetCameraTestJob::Finished() const { return m_state->finished; }

NetCameraTestResult CNetCameraTestJob::Result() const
{
    // Before the test finishes, a default result is returned instead of fields the thread may
    // still be writing.
    return m_state->finished ? m_state->result : NetCameraTestResult{};
}

NetCameraTestResult CNetCameraTestJob::SmallResult() const
{
    return m_state->finished ? m_state->small : NetCameraTestResult{};
}
