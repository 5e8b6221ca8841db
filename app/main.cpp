#include "app/WardexApp.h"
#include "devices/CameraDS.h"

int main(int argc, char** argv)
{
    // Before any thread exists: it sets an environment variable OpenCV reads at every open.
    PrepareNetworkCameraCapture();
    return theApp.InitInstance(argc, argv);
}
