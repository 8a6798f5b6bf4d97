#pragma once

// The program's main routine: start-up, then the login loop. Returns the exit code.
int mainRoutine(int argc, char *argv[]);
