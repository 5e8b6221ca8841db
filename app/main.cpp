#include "app/WardexApp.h"
#include "devices/CameraDS.h"
#include "platform/MemoryUse.h"
#include "platform/SessionEnd.h"

#include <cstdio>
#include <string>

namespace {
// Runs from the program's pre-initialisation array: after the dynamic loader has mapped and
// relocated every library, before any library's own initialisers and long before main. A signal
// in between (Qt, OpenCV and GStreamer initialise for a noticeable time on a loaded machine)
// would otherwise still have its default action and end the program with it.
void InstallSignalsEarly(int, char**, char**) { InstallExitSignalHandlers(); }
__attribute__((section(".preinit_array"), used)) void (*const kInstallSignalsEarly)(int, char**, char**) =
    InstallSignalsEarly;
}  // namespace

int main(int argc, char** argv)
{
    // Done already before the libraries' initialisers (see above); again here in case the
    // pre-initialisation array was not run: from here on SIGTERM, SIGINT and SIGHUP end the
    // program through its exit sequence, however early they arrive.
    InstallExitSignalHandlers();
    // Before any thread exists: it sets an environment variable OpenCV reads at every open.
    PrepareNetworkCameraCapture();
    // Also before any thread: see PrepareDemoCameras.
    if (std::string why; !CCameraDS::PrepareDemoCameras(why))
        std::fprintf(stderr, "Demo cameras unavailable: %s\n", why.c_str());
    GiveLargeBuffersBack();
    return theApp.InitInstance(argc, argv);
}
