#pragma once
// hello-world on TCP port 1000: greets the client, reads its name line and answers
// "Hello " with it, then closes.
#include "psock.h"

struct hello_world_state {
  psock p;
  char inputbuffer[10];
  char name[40];
};

extern "C" {
void hello_world_init(void);
void hello_world_appcall(void);
}
