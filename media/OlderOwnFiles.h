// Which files of a recording folder the program wrote before it kept a catalogue, judged from the
// files' own content, so that a folder recorded into by an older version is catalogued once. Any
// thread.
//
// A recording counts as the program's when it is named by the recording rules inside a day folder
// and its content says so:
//  - an AVI that FFmpeg reads as one video stream and nothing else, of a codec the program writes
//    (MPEG-4 part 2 and its relatives for encoded recordings, H.264, H.265 and MJPEG for copied
//    ones), that carries either the "date" tag (RIFF ICRD) of a recording made around motion or
//    the writing library's own tag (RIFF ISFT "Lavf...") that every AVI of the program carries.
//    A continuous AVI of an older version holds nothing more particular than that, so an AVI of
//    another program made with the same library, codec and name in a day folder is taken too;
//  - a Matroska file carrying the global tags WARDEX_CAMERA and WARDEX_FIRST_PICTURE_MS.
// A photo counts when it is named by the photo rule in the folder itself and is a JPEG file.
#pragma once
#include <atomic>
#include <string>
#include <vector>

bool LooksLikeOwnRecording(const std::string& path);
bool LooksLikeOwnPhoto(const std::string& path);

// The program's files below folder by the rules above, as paths below it ("YYYY-MM-DD/name",
// "[...]#N.jpg"). Symbolic links are not followed; nothing on another file system is looked at.
std::vector<std::string> FindOlderOwnFiles(const std::string& folder, const std::atomic<bool>* cancel = nullptr);
