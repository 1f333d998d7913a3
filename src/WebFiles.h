// The page store of a web build: the memory file system (fs.h) or, in the SD
// card builds (WEB_FILES_SD), volume "0" of the card through the FAT
// library. Both hold the same stored responses at the same paths; the front
// end and the SSI include directive read them through these calls alone.
#ifndef WEB_FILES_H
#define WEB_FILES_H

#include "WebServer.h"

#if WEB_FILES_SD
#include "ff.h"
struct WebFile {
  FIL Fat;
};
#else
#include "fs.h"
struct WebFile {
  FsHandle* Mem;
};
#endif

// Opens the file at path; false when it is not there.
bool WEBopen(WebFile* f, const char* path);
// Reads at most count bytes; the bytes read, 0 at the end or on a read error.
int WEBread(WebFile* f, char* buf, int count);
void WEBclose(WebFile* f);
// Makes the store ready: the SD card builds mount volume "0", retrying every
// 2000 ticks while it fails (holding the print lock, as the console says
// so); the memory builds have nothing to do.
void WEBmount(void);

#endif
