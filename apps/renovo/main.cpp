/*
 * Runs the program; argc goes by reference because QApplication keeps it.
 */
#include "apps/renovo/Renovo.h"

int main(int argc, char** argv)
{
    return Renovo::run(argc, argv);
}
