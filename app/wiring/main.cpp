/*
 * Hands the process to mainRoutine and returns its exit code.
 */
#include "app/wiring/MainRoutine.h"

int main(int argc, char *argv[])
{
    return mainRoutine(argc, argv);
}
