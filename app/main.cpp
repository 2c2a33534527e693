// The orvo executable: everything from the launch on is the application delegate's.
#include "OrvoApp.h"

int main(int argc, char** argv)
{
    return orvo::OrvoApp::run(argc, argv);
}
