// A network camera for the tests: an RTSP server on 127.0.0.1 serving a moving test pattern as
// H.264 over RTP, the way surveillance cameras send it. Prints "PORT <n>" on stdout once it
// listens and runs until it gets SIGTERM or SIGINT.
//
//   rtsp_test_server [--port N] [--path /cam] [--size WxH] [--fps N] [--user U --password P]
//                    [--transport tcp|udp|any]   (RTP over the RTSP connection, over UDP, or either)
#include <glib-unix.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

GMainLoop* g_loop = nullptr;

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
    std::string port = "0", path = "/cam", user, password, transport = "any";
    int width = 640, height = 480, fps = 25;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--port") port = argv[i + 1];
        else if (a == "--path") path = argv[i + 1];
        else if (a == "--size") std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        else if (a == "--fps") fps = std::atoi(argv[i + 1]);
        else if (a == "--user") user = argv[i + 1];
        else if (a == "--password") password = argv[i + 1];
        else if (a == "--transport") transport = argv[i + 1];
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
    char launch[512];
    std::snprintf(launch, sizeof launch,
                  "( videotestsrc is-live=true pattern=ball ! video/x-raw,width=%d,height=%d,framerate=%d/1 "
                  "! videoconvert ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%d "
                  "! rtph264pay name=pay0 pt=96 config-interval=1 )",
                  width, height, fps, fps);
    gst_rtsp_media_factory_set_launch(factory, launch);
    gst_rtsp_media_factory_set_shared(factory, TRUE);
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
