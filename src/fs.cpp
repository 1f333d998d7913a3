/*
 * Finds a compiled-in file by a linear search of the record list and lends one of the pool's
 * handles, through which fs_read copies successive pieces until fs_close frees it.
 */
#include "fs.h"

#include <string.h>

FsHandle fs_memory[FS_HANDLES];

FsHandle* fs_open(const char* path) {
  FsHandle* h = nullptr;
  for (FsHandle& candidate : fs_memory) {
    if (!candidate.inUse) {
      h = &candidate;
      break;
    }
  }
  if (h == nullptr) return nullptr;
  for (const FsFileEntry* f = g_FsRoot; f != nullptr; f = f->next) {
    // The handle is marked used only on a match, so an unlisted path costs none.
    if (strcmp(f->path, path) == 0) {
      *h = {f->data, f->length, 0, nullptr, f->flag, 1};
      return h;
    }
  }
  return nullptr;
}

int fs_read(FsHandle* file, char* buffer, int count) {
  if (file->index == file->length) return -1;
  int32_t n = file->length - file->index;
  if (count < n) n = count;
  // A negative count copies nothing and returns 0.
  if (n < 0) n = 0;
  memcpy(buffer, file->data + file->index, static_cast<size_t>(n));
  file->index += n;
  return n;
}

void fs_close(FsHandle* file) {
  for (FsHandle& h : fs_memory) {
    if (&h == file) h.inUse = 0;
  }
}
