/*
 * Passes the command line to Vantrix::run, whose result becomes the exit code.
 */
#include "apps/vantrix/Vantrix.h"

int main(int argc, char** argv)
{
    return Vantrix::run(argc, argv);
}
