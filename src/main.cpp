/*
 * Hands control to corvander::run, which does not return here.
 */
#include "lib.h"

int main() { corvander::run(); }
