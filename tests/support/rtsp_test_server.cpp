// A network camera for the tests: an RTSP server on 127.0.0.1 serving a moving test pattern as
// H.264 over RTP, the way surveillance cameras send it. Prints "PORT <n>" on stdout once it
// listens and runs until it gets SIGTERM or SIGINT.
//
//   rtsp_test_server [--port N] [--path /cam] [--size WxH] [--fps N] [--user U --password P]
//                    [--transport tcp|udp|any]   (RTP over the RTSP connection, over UDP, or either)
//                    [--codec h264|h265|mjpeg]
//                    [--switch-size WxH --switch-after S]   (the stream goes on in another size S
//                                                            seconds after it started)
//                    [--gop N]        (H.264/H.265: a key picture every N pictures, and the stream
//                                      starts without its first one, as a camera joined half way
//                                      between two; default: every fps pictures)
//                    [--bframes N]    (H.264: up to N B-pictures between references; default 0)
//                    [--audio aac|pcmu|pcma]   (a sine tone beside the pictures in the same session:
//                                               AAC (RFC 3640) 48 kHz mono, or G.711 mu/A-law 8 kHz)
//                    [--stall-at S --stall-for T]   (S seconds after the stream started no picture is
//                                                    sent for T seconds, then they come again; the
//                                                    pictures' times go on with the clock meanwhile,
//                                                    as when a camera stalls; the sound goes on)
//
// --fps takes any whole rate, 60 and above included.
//
// Every picture carries its number (0, 1, 2 ... from the start of the stream) in a row of 16 black
// and white squares along its top, most significant bit first, each square a twentieth of the
// picture's width (testnet::ReadFrameCounter in FrameCounter.h reads it back).
#include <glib-unix.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gst/video/video.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

GMainLoop* g_loop = nullptr;
int g_switchWidth = 0, g_switchHeight = 0, g_switchAfter = 0, g_fps = 25;
double g_stallAt = 0, g_stallFor = 0;
bool g_fixedGop = false;  // --gop given: the stream starts half way to its second key picture
int g_gop = 0;
guint64 g_counter = 0;

// Writes the picture's number into the luma plane of an I420 picture.
GstPadProbeReturn StampCounter(GstPad* pad, GstPadProbeInfo* info, gpointer)
{
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstVideoInfo vinfo;
    const bool known = caps && gst_video_info_from_caps(&vinfo, caps);
    if (caps)
        gst_caps_unref(caps);
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (!known || !gst_buffer_map(buffer, &map, GST_MAP_WRITE))
        return GST_PAD_PROBE_OK;
    const int width = GST_VIDEO_INFO_WIDTH(&vinfo), height = GST_VIDEO_INFO_HEIGHT(&vinfo);
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&vinfo, 0);
    guint8* luma = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&vinfo, 0);
    const int square = width / 20;
    for (int bit = 0; bit < 16; ++bit) {
        const guint8 value = (g_counter >> (15 - bit)) & 1 ? 235 : 16;
        for (int y = 0; y < square && y < height; ++y)
            std::memset(luma + static_cast<size_t>(y) * stride + bit * square, value, square);
    }
    gst_buffer_unmap(buffer, &map);
    ++g_counter;
    return GST_PAD_PROBE_OK;
}

// Drops the pictures of the stall; their numbers are used up all the same, so a picture's number
// still tells its moment.
GstPadProbeReturn Stall(GstPad*, GstPadProbeInfo* info, gpointer)
{
    const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
    if (!GST_CLOCK_TIME_IS_VALID(pts))
        return GST_PAD_PROBE_OK;
    const double at = static_cast<double>(pts) / GST_SECOND;
    return at >= g_stallAt && at < g_stallAt + g_stallFor ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// With a fixed key picture interval the stream starts without its first key picture, as a
// camera does that is joined half way between two: the pictures before the next key picture
// cannot be decoded.
GstPadProbeReturn DropFirstKey(GstPad*, GstPadProbeInfo* info, gpointer)
{
    // The encoder may start over once while the stream is set up: every key picture of the first
    // half interval goes.
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT))
        return GST_PAD_PROBE_OK;
    // The encoder's times start at an offset of its own: counted from its first key picture.
    static GstClockTime first = GST_CLOCK_TIME_NONE;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(first))
        first = pts;
    const double at = GST_CLOCK_TIME_IS_VALID(pts) && pts >= first ? static_cast<double>(pts - first) / GST_SECOND : 0;
    return at < g_gop / (2.0 * g_fps) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

gboolean SwitchSize(gpointer filter)
{
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                        g_switchWidth, "height", G_TYPE_INT, g_switchHeight, "framerate",
                                        GST_TYPE_FRACTION, g_fps, 1, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_object_unref(filter);
    return G_SOURCE_REMOVE;
}

void OnMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer)
{
    GstElement* bin = gst_rtsp_media_get_element(media);
    if (GstElement* stamp = gst_bin_get_by_name(GST_BIN(bin), "stamp")) {
        GstPad* pad = gst_element_get_static_pad(stamp, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, StampCounter, nullptr, nullptr);
        if (g_stallFor > 0)
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, Stall, nullptr, nullptr);
        gst_object_unref(pad);
        gst_object_unref(stamp);
    }
    if (g_fixedGop)
        if (GstElement* enc = gst_bin_get_by_name(GST_BIN(bin), "enc")) {
            GstPad* pad = gst_element_get_static_pad(enc, "src");
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, DropFirstKey, nullptr, nullptr);
            gst_object_unref(pad);
            gst_object_unref(enc);
        }
    if (g_switchWidth > 0 && g_switchAfter > 0)
        if (GstElement* filter = gst_bin_get_by_name(GST_BIN(bin), "size"))
            g_timeout_add_seconds(g_switchAfter, SwitchSize, filter);
    gst_object_unref(bin);
}

gboolean OnSignal(gpointer)
{
    if (g_loop)
        g_main_loop_quit(g_loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    std::string port = "0", path = "/cam", user, password, transport = "any", codec = "h264", audio;
    int width = 640, height = 480, fps = 25, gop = 0, bframes = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--port") port = argv[i + 1];
        else if (a == "--path") path = argv[i + 1];
        else if (a == "--size") std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        else if (a == "--fps") fps = std::atoi(argv[i + 1]);
        else if (a == "--user") user = argv[i + 1];
        else if (a == "--password") password = argv[i + 1];
        else if (a == "--transport") transport = argv[i + 1];
        else if (a == "--codec") codec = argv[i + 1];
        else if (a == "--switch-size") std::sscanf(argv[i + 1], "%dx%d", &g_switchWidth, &g_switchHeight);
        else if (a == "--switch-after") g_switchAfter = std::atoi(argv[i + 1]);
        else if (a == "--gop") gop = std::atoi(argv[i + 1]);
        else if (a == "--bframes") bframes = std::atoi(argv[i + 1]);
        else if (a == "--audio") audio = argv[i + 1];
        else if (a == "--stall-at") g_stallAt = std::atof(argv[i + 1]);
        else if (a == "--stall-for") g_stallFor = std::atof(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }

    g_loop = g_main_loop_new(nullptr, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, port.c_str());

    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    g_fps = fps;
    g_fixedGop = gop > 0;
    g_gop = gop;
    if (gop <= 0)
        gop = fps;
    std::string encode;
    if (codec == "h265")
        encode = "x265enc name=enc tune=zerolatency speed-preset=ultrafast key-int-max=" + std::to_string(gop) +
                 " ! rtph265pay name=pay0 pt=96 config-interval=1";
    else if (codec == "mjpeg")
        encode = "jpegenc quality=85 ! rtpjpegpay name=pay0 pt=26";
    else if (bframes > 0)
        // zerolatency would turn the B-pictures off again, and the payloader would have the
        // baseline profile, which has none.
        encode = "x264enc name=enc speed-preset=ultrafast key-int-max=" + std::to_string(gop) +
                 " bframes=" + std::to_string(bframes) + " b-adapt=false rc-lookahead=" +
                 std::to_string(bframes + 1) +
                 " ! video/x-h264,profile=main ! rtph264pay name=pay0 pt=96 config-interval=1";
    else
        encode = "x264enc name=enc tune=zerolatency speed-preset=ultrafast key-int-max=" + std::to_string(gop) +
                 " ! rtph264pay name=pay0 pt=96 config-interval=1";
    std::string sound;
    const std::string tone = " audiotestsrc is-live=true wave=sine freq=440 volume=0.3 ! audioconvert ! audioresample ";
    if (audio == "aac")
        sound = tone + "! audio/x-raw,rate=48000,channels=1 ! voaacenc ! rtpmp4gpay name=pay1 pt=97";
    else if (audio == "pcmu")
        sound = tone + "! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay1";
    else if (audio == "pcma")
        sound = tone + "! audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay name=pay1";
    else if (!audio.empty()) {
        std::fprintf(stderr, "unknown audio %s\n", audio.c_str());
        return 2;
    }
    const std::string launch =
        "( videotestsrc is-live=true pattern=ball "
        "! capsfilter name=size caps=video/x-raw,format=I420,width=" + std::to_string(width) +
        ",height=" + std::to_string(height) + ",framerate=" + std::to_string(fps) +
        "/1 ! identity name=stamp ! videoconvert ! " + encode + sound + " )";
    gst_rtsp_media_factory_set_launch(factory, launch.c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    g_signal_connect(factory, "media-configure", G_CALLBACK(OnMediaConfigure), nullptr);
    if (transport == "tcp")
        gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_TCP);
    else if (transport == "udp")
        gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_UDP);

    if (!user.empty()) {
        GstRTSPAuth* auth = gst_rtsp_auth_new();
        gchar* basic = gst_rtsp_auth_make_basic(user.c_str(), password.c_str());
        GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "user", nullptr);
        gst_rtsp_auth_add_basic(auth, basic, token);
        g_free(basic);
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(server, auth);
        g_object_unref(auth);
        gst_rtsp_media_factory_add_role(factory, "user", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                        GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
    }

    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_add_factory(mounts, path.c_str(), factory);
    g_object_unref(mounts);

    if (gst_rtsp_server_attach(server, nullptr) == 0) {
        std::fprintf(stderr, "cannot listen on port %s\n", port.c_str());
        return 1;
    }
    std::printf("PORT %d\n", gst_rtsp_server_get_bound_port(server));
    std::fflush(stdout);

    g_unix_signal_add(SIGTERM, OnSignal, nullptr);
    g_unix_signal_add(SIGINT, OnSignal, nullptr);
    g_main_loop_run(g_loop);
    g_object_unref(server);
    g_main_loop_unref(g_loop);
    return 0;
}
