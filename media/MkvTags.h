// The tags a Matroska recording carries about itself: the moment of its first picture and the
// camera it comes from, read with libavformat. Any thread.
#pragma once
#include <cstdint>
#include <string>

// WARDEX_FIRST_PICTURE_MS: when the file's first picture was taken, ms since 1970; 0 when the
// file has no such tag or is no Matroska file.
int64_t ReadMkvFirstPictureMs(const std::string& path);
// WARDEX_CAMERA: the number of the camera the file comes from; 0 when missing.
int ReadMkvCamera(const std::string& path);
