// A camera scene the tests control: a still textured room with fresh sensor noise in every
// picture, and a thing that crosses it between wall-clock times the test sets. Any thread.
#pragma once
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace testscene {

inline int64_t WallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The scene the camera shows: between the times set (wall ms) a dark block crosses it, or the
// face picture when face is set.
class Scene {
public:
    explicit Scene(cv::Mat face = {}) : m_face(std::move(face))
    {
        cv::Mat coarse(9, 12, CV_8UC3);
        cv::RNG rng(21);
        rng.fill(coarse, cv::RNG::UNIFORM, 60, 190);
        cv::resize(coarse, m_room, cv::Size(640, 480), 0, 0, cv::INTER_CUBIC);
        for (int i = 0; i < 8; ++i) {
            m_noise.emplace_back(m_room.size(), CV_16SC3);
            rng.fill(m_noise.back(), cv::RNG::NORMAL, 0, 5);
        }
    }
    void MoveBetween(int64_t fromMs, int64_t toMs)
    {
        std::lock_guard lock(m_mutex);
        m_moves.emplace_back(fromMs, toMs);
    }
    void Draw(cv::Mat& img, int n)
    {
        cv::Mat shot;
        m_room.convertTo(shot, CV_16SC3);
        shot += m_noise[size_t(n) % m_noise.size()];
        shot.convertTo(img, CV_8UC3);
        const int64_t now = WallMs();
        std::lock_guard lock(m_mutex);
        for (const auto& [from, to] : m_moves) {
            if (now < from || now > to)
                continue;
            const int x = 20 + int((now - from) * 120 / 1000) % 360;  // 120 pixels a second
            if (m_face.empty())
                cv::rectangle(img, cv::Rect(x, 150, 90, 90), cv::Scalar(25, 25, 25), cv::FILLED);
            else
                m_face.copyTo(img(cv::Rect(x, 100, m_face.cols, m_face.rows)));
        }
    }

private:
    cv::Mat m_room, m_face;
    std::vector<cv::Mat> m_noise;
    std::mutex m_mutex;
    std::vector<std::pair<int64_t, int64_t>> m_moves;
};

}  // namespace testscene
