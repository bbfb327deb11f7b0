/*
 * Hands the command line to runApplication and returns its exit code.
 */
#include "app/Startup.h"

int main(int argc, char *argv[])
{
    return Zorvanta::runApplication(argc, argv);
}
