#include "app/WardexApp.h"

int main(int argc, char** argv) { return theApp.InitInstance(argc, argv); }
