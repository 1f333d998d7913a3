// Files: f_open, f_read, f_write, f_close.
//
// Whole sectors move straight between the caller's buffer and the disk;
// the partial sectors at either end go through the volume's window. The
// directory entry (size, first cluster, time) is written when the file is
// closed. A full volume ends a write early with FR_OK and a short count; a
// new cluster is marked as the end of the chain before the old end links
// to it, so the chain is whole at every moment.
#include <string.h>

#include "ff_internal.h"

using namespace fat;

// The shell copies with two file objects in one frame of a task stack.
static_assert(sizeof(FIL) <= 12 * sizeof(void*), "a file object must stay a few words");

namespace {

FRESULT file_error(FIL* fp, FRESULT res) {
  fp->err = BYTE(res);
  return res;
}

// The cluster for the sector at fp->fptr, which starts a cluster: the
// first one, the next in the chain, or (writing) a new one; 0 when the
// volume is full.
FRESULT next_cluster(FIL* fp, bool write, DWORD* clst) {
  FATFS* fs = fp->fs;
  // No file has more clusters than the volume: a write is at the end of
  // the volume, a read in a chain that loops.
  if (fp->fptr / SS / fs->csize >= fs->n_fatent - 2) {
    *clst = 0;
    return write ? FR_OK : FR_INT_ERR;
  }
  DWORD cl;
  if (fp->fptr == 0) {
    cl = fp->sclust;
    if (cl == 0 && write) {
      cl = create_chain(fs, 0);
      fp->sclust = cl;
    }
  } else {
    cl = write ? create_chain(fs, fp->clust) : get_fat(fs, fp->clust);
  }
  if (write && cl == 0) {
    *clst = 0;
    return FR_OK;
  }
  if (cl < 2 || cl == FAT_EOC || cl == FAT_DISK) return chain_error(cl);
  *clst = cl;
  return FR_OK;
}

// The sector of fp->fptr, moving to the next cluster at a cluster start;
// 0 (with FR_OK) when a write finds the volume full.
FRESULT seek_sector(FIL* fp, bool write, DWORD* sect) {
  FATFS* fs = fp->fs;
  const DWORD csect = fp->fptr / SS & (fs->csize - 1u);
  if (csect == 0) {
    DWORD cl = 0;
    const FRESULT res = next_cluster(fp, write, &cl);
    if (res != FR_OK || cl == 0) {
      *sect = 0;
      return res;
    }
    fp->clust = cl;
  }
  const DWORD s = clust2sect(fs, fp->clust);
  if (!s) return FR_INT_ERR;
  *sect = s + csect;
  return FR_OK;
}

// Moves n bytes between buff and the file at fp->fptr (buff is only read
// when writing); *done counts them. A write stops early at the end of a
// full volume.
FRESULT file_io(FIL* fp, BYTE* buff, UINT n, UINT* done, bool write) {
  FATFS* fs = fp->fs;
  while (n) {
    UINT cnt = 0;
    if (fp->fptr % SS == 0) {
      DWORD sect;
      const FRESULT res = seek_sector(fp, write, &sect);
      if (res != FR_OK) return file_error(fp, res);
      if (!sect) break;
      const DWORD csect = fp->fptr / SS & (fs->csize - 1u);
      UINT cc = n / SS;
      if (cc) {
        if (csect + cc > fs->csize) cc = fs->csize - csect;
        const bool held = fs->winsect - sect < cc;
        BYTE* copy = buff + (fs->winsect - sect) * SS;
        if (write) {
          if (disk_write(fs->drv, buff, sect, cc) != RES_OK) return file_error(fp, FR_DISK_ERR);
          // A copy of one of these sectors in the window is now stale.
          if (held) {
            memcpy(fs->win, copy, SS);
            fs->wflag = 0;
          }
        } else {
          if (disk_read(fs->drv, buff, sect, cc) != RES_OK) return file_error(fp, FR_DISK_ERR);
          // The window may hold a newer copy of one of these sectors.
          if (held && fs->wflag) memcpy(copy, fs->win, SS);
        }
        cnt = cc * SS;
      } else {
        fp->dsect = sect;
      }
    }
    if (!cnt) {
      const FRESULT res = move_window(fs, fp->dsect);
      if (res != FR_OK) return file_error(fp, res);
      const UINT ofs = fp->fptr % SS;
      cnt = SS - ofs < n ? SS - ofs : n;
      if (write) {
        memcpy(fs->win + ofs, buff, cnt);
        fs->wflag = 1;
      } else {
        memcpy(buff, fs->win + ofs, cnt);
      }
    }
    fp->fptr += cnt;
    buff += cnt;
    *done += cnt;
    n -= cnt;
    if (write) {
      fp->flag |= FA__WRITTEN;
      if (fp->fptr > fp->fsize) fp->fsize = fp->fptr;
    }
  }
  return FR_OK;
}

// f_read and f_write: the object, its state and its access checked, n
// bytes or what remains of the file (reading) or of 4 GiB (writing) moved.
FRESULT read_write(FIL* fp, BYTE* buff, UINT n, UINT* done, bool write) {
  if (!fp || !done) return FR_INVALID_OBJECT;
  *done = 0;
  const FRESULT res = enter_object(fp->fs, fp->id);
  if (res != FR_OK) return res;
  FATFS* fs = fp->fs;
  if (fp->err) return leave(fs, FR_INT_ERR);
  if (!(fp->flag & (write ? FA_WRITE : FA_READ))) return leave(fs, FR_DENIED);
  if (write && (disk_status(fs->drv) & STA_PROTECT)) return leave(fs, FR_WRITE_PROTECTED);
  const DWORD room = write ? 0xFFFFFFFF - fp->fptr : fp->fsize - fp->fptr;
  if (n > room) n = UINT(room);
  return leave(fs, file_io(fp, buff, n, done, write));
}

} // namespace

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
  if (!fp) return FR_INVALID_OBJECT;
  fp->fs = nullptr;
  mode &= FA_READ | FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS;
  const bool write = mode & (FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS);
  Walk w{};
  FRESULT res = enter_volume(&path, &w.fs, write);
  if (res != FR_OK) return res;
  FATFS* fs = w.fs;
  w.lfn = lfn_buffer();
  if (!w.lfn) return leave(fs, FR_NOT_ENOUGH_CORE);
  res = follow_path(&w, path);
  if (res == FR_OK && (w.origin || (w.fn[11] & NS_DOT))) res = FR_INVALID_NAME;
  if (res == FR_OK) res = chk_lock(&w, write ? 1 : 0);
  BYTE* e = nullptr;
  if (mode & (FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS)) {
    bool fresh = false;
    if (res == FR_NO_FILE) {
      res = enq_lock() ? dir_register(&w) : FR_TOO_MANY_OPEN_FILES;
      mode |= FA_CREATE_ALWAYS;
      fresh = true;
    }
    if (res == FR_OK) {
      e = dir_entry(&w);
      if (!e) res = FR_DISK_ERR;
      else if (!fresh && (mode & FA_CREATE_NEW)) res = FR_EXIST;
      else if (!fresh && (e[DIR_Attr] & (AM_RDO | AM_DIR))) res = FR_DENIED;
    }
    if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) {
      // The entry lets go of the old chain before the chain is freed.
      const DWORD cl = ld_clust(fs, e);
      stamp_entry(e, get_fattime(), true);
      e[DIR_Attr] = AM_ARC;
      st_clust(e, 0);
      st_dword(e + DIR_FileSize, 0);
      fs->wflag = 1;
      if (cl) res = remove_chain(fs, cl);
      if (res == FR_OK) e = dir_entry(&w);
      if (res == FR_OK && !e) res = FR_DISK_ERR;
    }
  } else if (res == FR_OK) {
    e = dir_entry(&w);
    if (!e) res = FR_DISK_ERR;
    else if (e[DIR_Attr] & AM_DIR) res = FR_NO_FILE;
    else if ((mode & FA_WRITE) && (e[DIR_Attr] & AM_RDO)) res = FR_DENIED;
  }
  if (res == FR_OK) {
    fp->sclust = ld_clust(fs, e);
    fp->fsize = ld_dword(e + DIR_FileSize);
    fp->dir_sect = w.sect;
    fp->dir_ofs = WORD(e - fs->win);
    fp->lockid = inc_lock(&w, write);
    if (!fp->lockid) res = FR_INT_ERR;
  }
  if (res == FR_OK) {
    fp->flag = BYTE(mode & (FA_READ | FA_WRITE));
    if (mode & FA_CREATE_ALWAYS) fp->flag |= FA__WRITTEN;
    fp->err = 0;
    fp->fptr = 0;
    fp->clust = 0;
    fp->dsect = 0;
    fp->id = fs->id;
    fp->fs = fs;
  }
  lfn_release(w.lfn);
  return leave(fs, res);
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
  return read_write(fp, static_cast<BYTE*>(buff), btr, br, false);
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
  return read_write(fp, static_cast<BYTE*>(const_cast<void*>(buff)), btw, bw, true);
}

FRESULT f_close(FIL* fp) {
  if (!fp) return FR_INVALID_OBJECT;
  FATFS* fs = fp->fs;
  FRESULT res = enter_object(fs, fp->id);
  if (res != FR_OK) return res;
  if ((fp->flag & FA__WRITTEN) && !fp->err) {
    res = move_window(fs, fp->dir_sect);
    if (res == FR_OK) {
      BYTE* e = fs->win + fp->dir_ofs;
      e[DIR_Attr] |= AM_ARC;
      st_clust(e, fp->sclust);
      st_dword(e + DIR_FileSize, fp->fsize);
      stamp_entry(e, get_fattime(), false);
      fs->wflag = 1;
      res = sync_fs(fs);
    }
  }
  dec_lock(fp->lockid);
  fp->fs = nullptr;
  return leave(fs, res);
}
