// A network camera's stream read with FFmpeg: opened without a long probe (a camera of 1 fps opens
// as fast as one of 25), each wait bounded by a time limit and ended at once by a stop flag, each
// picture stamped with the moment it was taken, and the reason told in plain words when the
// camera cannot be had. One thread at a time.
#pragma once
#include "devices/KeyPictureSize.h"
#include "devices/PacketDecoder.h"
#include "devices/PictureNeed.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Why a network camera gives no pictures.
enum class NetFailure {
    None,
    Stopped,       // the stop flag was raised
    BadAddress,    // the address is not one the program accepts
    NoSuchHost,    // the host name is not known
    Refused,       // nothing listens on the port
    NoAnswer,      // no answer within the time limit
    Unauthorized,  // the camera refused the user name or password
    NotFound,      // the camera has no stream at that path
    NoStream,      // it answered, but with no video stream the program can read
    NoPicture,     // the stream opened, but no picture came within the time limit
    Lost,          // the stream ended or stalled after giving pictures
};

// Short text for the preview cell and the status line, UTF-8 ("用户名或密码错误", "地址不存在"...);
// empty for None and Stopped.
std::string NetFailureText(NetFailure failure);

// How a plain TCP connection to host:port went, without sending anything.
enum class NetReach { Connected, NoSuchHost, Refused, NoAnswer, Unreachable };
// Tries one connection to the camera's host and port of url, waiting at most timeoutMs.
NetReach TryNetConnect(const std::string& url, int timeoutMs);

struct AVCodecParameters;
struct AVPacket;
struct AVRational;

// What the stream tells of a packet it hands to its tap.
struct NetPacketInfo {
    bool audio = false;  // of the sound track, else of the pictures
    bool key = false;    // a key picture
    std::chrono::steady_clock::time_point arrival;  // when it came
    // When it was taken, as far as the stream's own time stamps tell: a packet held back in a
    // buffer came later than it was taken. The arrival when the stream's time is not the camera's.
    std::chrono::steady_clock::time_point taken;
};

class NetStream {
public:
    // Called with every compressed picture, and every packet of the sound track, as it came, before
    // anything is decoded. On the stream's thread; the packet is only lent.
    using PacketTap = std::function<void(const AVPacket& packet, const NetPacketInfo& info)>;

    // stopped: asked often while the stream waits; true ends the open or read at once. Called on
    // the stream's thread; may be empty.
    explicit NetStream(std::function<bool()> stopped = {});
    ~NetStream();
    NetStream(const NetStream&) = delete;
    NetStream& operator=(const NetStream&) = delete;

    // Opens url and waits for its first picture, within openMs in all. An open that gives no
    // picture is a failed open. False: Failure() says why. The first picture is the next Next's.
    // waitPicture false: the open is done as soon as the stream's first compressed picture came
    // (handed to the tap; nothing is decoded), so a camera whose key pictures are far apart opens
    // at once and its recording starts at its first key picture.
    bool Open(const std::string& url, int openMs, bool waitPicture = true);
    // How much of the stream Next decodes from now on (All at first). None frees the decoder and
    // its pictures; KeyFrames decodes the key pictures alone. Going up, decoding starts again at
    // the next key picture, since the pictures between refer to ones that were not decoded.
    void SetDecoding(PictureNeed need) { m_want = need; }
    // Reads the stream on, waiting up to readMs: to the next picture while every picture is
    // decoded, else to the next compressed picture (HasPicture says whether it was decoded).
    // Pictures that were held back in a buffer and came late (more than kLateMs after they were
    // taken) are dropped, not given as new. False when the stream failed or stalled (Failure()).
    bool Next(int readMs);
    // Whether the last Next gave a decoded picture.
    bool HasPicture() const { return m_hasPicture; }
    // When the picture of the last Next was taken, on this machine's steady clock.
    std::chrono::steady_clock::time_point Taken() const { return m_taken; }
    // When the compressed picture read last was taken, as the stream's time stamps tell (its
    // arrival when they are not the camera's), decoded or not.
    std::chrono::steady_clock::time_point PacketTaken() const { return m_packetTaken; }
    // The picture of the last Next as 8-bit BGR in its own size (which may change from picture to
    // picture), or made smaller to fit within `fit` (in proportion) when it is larger; false when
    // it cannot be converted.
    bool Picture(cv::Mat& bgr, cv::Size fit = {});
    void Close();
    bool IsOpen() const;
    NetFailure Failure() const { return m_failure; }
    // Sets the tap (empty: none). Before Open.
    void SetPacketTap(PacketTap tap) { m_tap = std::move(tap); }
    // The open stream's codec, as the muxer of a copy needs it (null when not open). Valid until
    // Close.
    const AVCodecParameters* CodecParameters() const;
    // Its sound track's codec (null when it has none or is not open). Valid until Close.
    const AVCodecParameters* AudioParameters() const;
    // The time bases of the packets' time stamps ({0, 1} when not open).
    AVRational VideoTimeBase() const;
    AVRational AudioTimeBase() const;
    // True when the time stamps are the camera's own (RTSP), false when the reader made them up
    // (an HTTP MJPEG stream): then only the arrival tells when a picture was taken.
    bool CameraTime() const;
    // The size of the pictures decoded last (empty before the first).
    cv::Size DecodedSize() const { return m_decodedSize; }
    // The stream's picture size now: as its newest key picture announces it (read without
    // decoding), else as decoded last.
    cv::Size StreamSize() const { return m_keySize.empty() ? m_decodedSize : m_keySize; }
    // The stream's frame rate as it announces it (0: none).
    double Fps() const { return m_fps; }
    // Pictures decoded, and of them those dropped as late.
    int64_t Decoded() const { return m_decoded; }
    int64_t DroppedLate() const { return m_droppedLate; }

    static constexpr int kLateMs = 1000;

private:
    struct Impl;
    bool Fresh();
    // Reads until a picture is decoded, or a compressed picture came that is not decoded (then
    // m_gotPicture is false). False when the stream failed.
    bool NextFrame(std::chrono::steady_clock::time_point deadline);
    // Opens or frees the decoder as m_want asks; false when it cannot be opened.
    bool ApplyDecoding();
    // Hands the packet read last to the tap; true when it is of the picture stream.
    bool TapPacket();
    NetFailure FailureOf(int err, const std::string& url) const;

    std::unique_ptr<Impl> m;
    PacketTap m_tap;
    KeyPictureSize m_keyReader;
    PacketDecoder m_decoder;
    cv::Size m_keySize;
    PictureNeed m_want = PictureNeed::All;
    bool m_gotPicture = false;
    bool m_hasPicture = false;
    cv::Size m_decodedSize;
    std::chrono::steady_clock::time_point m_taken;
    std::chrono::steady_clock::time_point m_packetTaken;
    NetFailure m_failure = NetFailure::None;
    double m_fps = 0;
    int64_t m_decoded = 0;
    int64_t m_droppedLate = 0;
};
