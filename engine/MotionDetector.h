// Motion in a camera's pictures: each picture is cut down to a small grey copy (kWorkWidth pixels
// wide) and compared with a background that follows slow light changes. A sudden change of the
// whole picture's brightness (a lamp switched on, a camera's day/night switch) is taken as a new
// background, not as motion; the time label's area and the ignore zones are left out. Pure
// computation, one thread at a time.
#pragma once
#include <opencv2/core.hpp>
#include <vector>

enum class MotionSensitivity { Low = 0, Medium = 1, High = 2 };
// The setting detect/sensitivity (0 low, 1 medium, 2 high; anything else medium).
inline MotionSensitivity SensitivityFromSetting(int value)
{
    return value == 0 ? MotionSensitivity::Low : value == 2 ? MotionSensitivity::High : MotionSensitivity::Medium;
}

struct MotionOptions {
    MotionSensitivity sensitivity = MotionSensitivity::Medium;
    // Areas where motion is ignored, as fractions of the picture (0..1 on both axes); the time
    // label's area is one of them when the pictures carry it.
    std::vector<cv::Rect2f> ignoreZones;
};

struct MotionResult {
    bool motion = false;       // enough of the picture changed against the background
    bool lightChange = false;  // the whole picture changed at once: the background was taken anew
    double strength = 0;       // changed share of the watched area, 0..1
    cv::Rect box;              // the changed pixels' bounds, in the picture's own coordinates
};

class MotionDetector {
public:
    static constexpr int kWorkWidth = 320;

    explicit MotionDetector(MotionOptions options = {});
    // Compares one picture (BGR or grey, any size) with the background and updates it.
    MotionResult Analyse(const cv::Mat& picture);
    // The next picture is taken as the background (a new camera, a size change).
    void Reset() { m_background.release(); }

    // The thresholds of a sensitivity: the grey-level difference of a changed pixel and the share
    // of the watched area that has to change.
    static int PixelThreshold(MotionSensitivity s);
    static double AreaThreshold(MotionSensitivity s);

private:
    void PrepareMask(cv::Size workSize);
    // The middle of the grey-level differences between picture and background over the mask:
    // the whole picture's brightness shift, robust against an object that covers less than half.
    int MedianShift(const cv::Mat& grey) const;

    MotionOptions m_options;
    cv::Mat m_background;  // CV_32F, the work size
    cv::Mat m_mask;        // CV_8U, 255 where motion counts
    int m_maskArea = 0;
    cv::Size m_sourceSize;
    cv::Mat m_grey, m_small, m_diff, m_changed, m_still;
};
