#include "app/WardexApp.h"
#include "platform/SessionEnd.h"

int main(int argc, char** argv)
{
    // First of all: from here on SIGTERM, SIGINT and SIGHUP end the program through its exit
    // sequence, however early they arrive.
    InstallExitSignalHandlers();
    return theApp.InitInstance(argc, argv);
}
