#include "app/WardexApp.h"
#include "devices/CameraDS.h"
#include "platform/SessionEnd.h"

int main(int argc, char** argv)
{
    // First of all: from here on SIGTERM, SIGINT and SIGHUP end the program through its exit
    // sequence, however early they arrive.
    InstallExitSignalHandlers();
    // Before any thread exists: it sets an environment variable OpenCV reads at every open.
    PrepareNetworkCameraCapture();
    return theApp.InitInstance(argc, argv);
}
