// What the web server's fuzz targets put in the kernel's place: the
// globals and calls the engine uses, over a fixed task list of three tasks
// in the states the task list page tells apart. Nothing blocks; the print
// lock is free. The engine is then set up over the test site's hooks
// (tests/unit/web/WebTestSite.cpp) and its memory files.
#ifndef FUZZ_KERNEL_H
#define FUZZ_KERNEL_H

// Sets up the stand-in and calls WebServerInit once; later calls do nothing.
void FuzzWebInit(void);

#endif
