/*
 * Both readers call ReadMkvInfo without measuring pictures, so only headers and tags are read; any
 * failure yields 0.
 */
#include "media/MkvTags.h"

#include "media/MkvScan.h"

int64_t ReadMkvFirstPictureMs(const std::string& path)
{
    MkvInfo info;
    return ReadMkvInfo(path, info, false) ? info.firstPictureMs : 0;
}

int ReadMkvCamera(const std::string& path)
{
    MkvInfo info;
    return ReadMkvInfo(path, info, false) ? info.camera : 0;
}
