#pragma once
// Arithmetic helpers.

extern "C" {
unsigned int min(unsigned int a, unsigned int b);
// x multiplied y times into 1, modulo 2^32.
unsigned int power(unsigned int x, unsigned int y);
}
