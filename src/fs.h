// The memory file system: the web files compiled into the program as a
// read-only list of records, each a complete stored HTTP/1.0 response
// (status line, server line, type line, empty line, body).
//
// The records are generated at build time from the web sources by
// web/webfiles.py, which also defines g_FsRoot, the first record. Each
// file's path and response are one constant object: the path, a NUL, and the
// response right behind it. Open files are handles of a pool of 10; nothing
// is copied on open.
#ifndef FS_H
#define FS_H

#include <stdint.h>

extern "C" {

struct FsFileEntry {
  const FsFileEntry* next; // NULL in the last record
  const char*        path; // "/...", NUL-terminated
  const uint8_t*     data; // the stored response, right behind the path's NUL
  int32_t            length; // bytes of the response
  uint8_t            flag;   // 0 in every record
};

struct FsHandle {
  const uint8_t* data;
  int32_t        length;
  int32_t        index;     // read position, 0 to length
  void*          extension; // always NULL
  uint8_t        flag;
  uint8_t        inUse;
};

constexpr int FS_HANDLES = 10;

extern const FsFileEntry* const g_FsRoot;
extern FsHandle fs_memory[FS_HANDLES];

// A handle on the file at path (exact, case-sensitive), or NULL when the
// path is not listed or every handle is in use.
FsHandle* fs_open(const char* path);
// At most count bytes from the read position; the bytes copied, or -1 when
// the position is already at the end.
int fs_read(FsHandle* file, char* buffer, int count);
// Frees the handle; anything that is not a handle of the pool is ignored.
void fs_close(FsHandle* file);

} // extern "C"

#endif
