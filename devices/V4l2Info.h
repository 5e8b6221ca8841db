// What a V4L2 device node tells beyond its name: the stable identity of the camera behind it
// (the /dev/v4l/by-id or by-path link udev makes) and the frame sizes it offers. Any thread.
#pragma once
#include <linux/videodev2.h>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

// The link below <devFolder>/v4l/by-id (looked at first) or <devFolder>/v4l/by-path that points
// at node, as a full path; "" when there is none. by-id names the camera itself (maker, model,
// serial) and survives a replug into another port; by-path names the port.
std::string FindStableIdentity(const std::string& node, const std::string& devFolder = "/dev");
// The node a stable identity points at now ("/dev/video4" after a replug), "" when the link is
// gone or points at nothing.
std::string ResolveStableIdentity(const std::string& stableId);

// Frame sizes the node offers for any of its pixel formats (VIDIOC_ENUM_FMT and
// VIDIOC_ENUM_FRAMESIZES), as SizesFromFrameSizeRecords gives them; empty when it cannot be asked.
std::vector<cv::Size> ListV4l2FrameSizes(const std::string& node);
// Discrete records give their size; a stepwise or continuous record gives its smallest and
// largest size and the usual capture sizes (320x240, 640x480, 1280x720, ...) that lie on its steps.
// Sorted by width, then height, without repeats.
std::vector<cv::Size> SizesFromFrameSizeRecords(const std::vector<v4l2_frmsizeenum>& records);
