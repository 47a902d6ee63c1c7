// The entry point: the whole start lives in the startup sequence.
#include "Startup.h"

int main(int argc, char** argv)
{
    return RunStartup(argc, argv);
}
