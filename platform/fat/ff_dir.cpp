// Directories: walking their entries, finding and making names, and the
// calls on directories and names (f_opendir, f_readdir, f_closedir, f_stat,
// f_unlink, f_rename, f_mkdir, f_chmod, f_chdir, f_getcwd).
//
// A directory is known by its first cluster, 0 for the root of every FAT
// type; the FAT32 root's own cluster number is turned into 0 wherever a
// directory entry ("..", say) gives it. Walks are bounded by the 65536
// entries a directory may have.
#include <string.h>

#include "ff_internal.h"

namespace fat {

namespace {

constexpr UINT ENTRIES_PER_SECT = SS / SZ_DIRE;

// The directory an entry starts, 0 for the root.
DWORD dir_clust(const FATFS* fs, const BYTE* dir) {
  const DWORD cl = ld_clust(fs, dir);
  return fs->fs_type == 32 && cl == fs->dirbase ? 0 : cl;
}

// The directory the entry found by w names, for walking into it.
FRESULT subdir(const Walk* w, const BYTE* dir, DWORD* clst) {
  if (!(dir[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
  *clst = dir_clust(w->fs, dir);
  // Only ".." (and "." of a root's child) may lead to the root.
  return *clst == 0 && !(w->fn[11] & NS_DOT) ? FR_INT_ERR : FR_OK;
}

bool is_dot_entry(const BYTE* dir) {
  return dir[0] == '.' && (dir[1] == ' ' || (dir[1] == '.' && dir[2] == ' '));
}

// Fills an empty cluster with zeros; the first sector may come with entries.
FRESULT clear_cluster(FATFS* fs, DWORD clst, const BYTE* first, UINT len) {
  const DWORD sect = clust2sect(fs, clst);
  if (!sect) return FR_INT_ERR;
  for (UINT i = 0; i < fs->csize; i++) {
    const FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    memset(fs->win, 0, SS);
    if (i == 0 && first) memcpy(fs->win, first, len);
    fs->winsect = sect + i;
    fs->wflag = 1;
  }
  return sync_window(fs);
}

// Moves to entry idx of directory w->sclust.
FRESULT dir_sdi(Walk* w, DWORD idx) {
  FATFS* fs = w->fs;
  w->index = idx;
  DWORD clst = w->sclust;
  if (clst == 0 && fs->fs_type == 32) clst = fs->dirbase;
  if (clst == 0) {
    if (idx >= fs->n_rootdir) return FR_INT_ERR;
    w->clust = 0;
    w->sect = fs->dirbase + idx / ENTRIES_PER_SECT;
    return FR_OK;
  }
  if (idx >= MAX_DIR_ENTRIES || !clust2sect(fs, clst)) return FR_INT_ERR;
  const DWORD per_clust = ENTRIES_PER_SECT * fs->csize;
  for (DWORD n = idx / per_clust; n; n--) {
    const DWORD nx = get_fat(fs, clst);
    if (nx < 2 || nx == FAT_EOC || nx == FAT_DISK) return chain_error(nx);
    clst = nx;
  }
  w->clust = clst;
  w->sect = clust2sect(fs, clst) + idx % per_clust / ENTRIES_PER_SECT;
  return FR_OK;
}

// Moves to the next entry; at the end of a subdirectory's chain, with
// stretch, onto a new cluster of free entries.
FRESULT dir_next(Walk* w, bool stretch) {
  FATFS* fs = w->fs;
  const DWORD idx = w->index + 1;
  const FRESULT end = stretch ? FR_DENIED : FR_NO_FILE;
  if (idx >= MAX_DIR_ENTRIES) return end;
  if (idx % ENTRIES_PER_SECT == 0) {
    if (w->clust == 0) {
      if (idx >= fs->n_rootdir) return end;
      w->sect++;
    } else if (idx / ENTRIES_PER_SECT % fs->csize == 0) {
      DWORD nx = get_fat(fs, w->clust);
      if (nx == FAT_EOC) {
        if (!stretch) return FR_NO_FILE;
        nx = create_chain(fs, w->clust);
        if (nx == 0) return FR_DENIED;
        if (nx == FAT_BAD || nx == FAT_DISK) return chain_error(nx);
        const FRESULT res = clear_cluster(fs, nx, nullptr, 0);
        if (res != FR_OK) return res;
      } else if (nx < 2 || nx == FAT_DISK) {
        return chain_error(nx);
      }
      w->clust = nx;
      w->sect = clust2sect(fs, nx);
    } else {
      w->sect++;
    }
  }
  w->index = idx;
  return FR_OK;
}

// Reads from the current entry on to the next entry that names something.
// Its long-name entries are compared with the long name in w->lfn (match:
// whether they spell it) or, without match, copied into w->lfn (empty when
// the entry has none). w->lfn_idx tells where they begin.
FRESULT dir_read(Walk* w, bool* match) {
  BYTE ord = 0xFF, sum = 0xFF;
  DWORD start = NO_SECT;
  bool same = false;
  FRESULT res = FR_OK;
  while (res == FR_OK) {
    const BYTE* e = dir_entry(w);
    if (!e) return FR_DISK_ERR;
    const BYTE c = e[DIR_Name];
    if (c == 0) return FR_NO_FILE;
    const BYTE a = e[DIR_Attr] & 0x3F;
    if (c == DDEM || ((a & AM_VOL) && a != AM_LFN)) {
      ord = 0xFF;
    } else if (a == AM_LFN) {
      if (c & LLEF) {
        sum = e[LDIR_Chksum];
        ord = c & 0x3F;
        start = w->index;
        same = true;
      }
      if ((c & 0x3F) == ord && ord && e[LDIR_Chksum] == sum && (match || lfn_pick(w->lfn, e))) {
        if (match) same = same && lfn_matches(w->lfn, e);
        ord--;
      } else {
        ord = 0xFF;
      }
    } else {
      const bool chain = ord == 0 && sum == sum_sfn(e);
      if (match) *match = chain && same;
      else if (!chain) w->lfn[0] = 0;
      w->lfn_idx = chain ? start : NO_SECT;
      return FR_OK;
    }
    res = dir_next(w, false);
  }
  return res;
}

// Finds the entry of w->fn / w->lfn in directory w->sclust: by its long
// name (unless only a short name is looked for), or by its short name when
// the name given is one.
FRESULT dir_find(Walk* w, bool short_only = false) {
  FRESULT res = dir_sdi(w, 0);
  while (res == FR_OK) {
    bool same;
    res = dir_read(w, &same);
    if (res != FR_OK) break;
    const BYTE* e = w->fs->win + w->index % ENTRIES_PER_SECT * SZ_DIRE;
    if ((same && !short_only && !(w->fn[11] & NS_DOT)) || (!(w->fn[11] & NS_LOSS) && !memcmp(e, w->fn, 11))) {
      return FR_OK;
    }
    res = dir_next(w, false);
  }
  return res;
}

// Moves to n free entries in a row, stretching the directory if needed.
FRESULT dir_alloc(Walk* w, UINT n) {
  FRESULT res = dir_sdi(w, 0);
  UINT cnt = 0;
  DWORD first = 0;
  while (res == FR_OK) {
    const BYTE* e = dir_entry(w);
    if (!e) return FR_DISK_ERR;
    if (e[DIR_Name] == DDEM || e[DIR_Name] == 0) {
      if (cnt++ == 0) first = w->index;
      if (cnt == n) return dir_sdi(w, first);
    } else {
      cnt = 0;
    }
    res = dir_next(w, true);
  }
  return res;
}

// Marks the current entry and its long-name entries deleted.
FRESULT dir_remove(Walk* w) {
  const DWORD last = w->index;
  FRESULT res = dir_sdi(w, w->lfn_idx != NO_SECT ? w->lfn_idx : last);
  while (res == FR_OK) {
    BYTE* e = dir_entry(w);
    if (!e) return FR_DISK_ERR;
    e[DIR_Name] = DDEM;
    w->fs->wflag = 1;
    if (w->index >= last) break;
    res = dir_next(w, false);
  }
  return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Whether the subdirectory at clst holds nothing but "." and "..".
FRESULT dir_empty(FATFS* fs, DWORD clst) {
  Walk w{};
  w.fs = fs;
  w.sclust = clst;
  FRESULT res = dir_sdi(&w, 0);
  while (res == FR_OK) {
    const BYTE* e = dir_entry(&w);
    if (!e) return FR_DISK_ERR;
    if (e[DIR_Name] == 0) return FR_OK;
    if (e[DIR_Name] != DDEM && !is_dot_entry(e)) return FR_DENIED;
    res = dir_next(&w, false);
  }
  return res == FR_NO_FILE ? FR_OK : res;
}

// The parent of subdirectory clst, from its ".." entry.
FRESULT dir_parent(FATFS* fs, DWORD clst, DWORD* parent) {
  Walk w{};
  w.fs = fs;
  w.sclust = clst;
  const FRESULT res = dir_sdi(&w, 1);
  if (res != FR_OK) return res;
  const BYTE* e = dir_entry(&w);
  if (!e) return FR_DISK_ERR;
  if (e[0] != '.' || e[1] != '.' || !(e[DIR_Attr] & AM_DIR)) return FR_INT_ERR;
  *parent = dir_clust(fs, e);
  return FR_OK;
}

void get_fileinfo(const Walk* w, const BYTE* e, FILINFO* fno) {
  put_sfn(e, fno->fname);
  fno->fattrib = e[DIR_Attr];
  fno->fsize = ld_dword(e + DIR_FileSize);
  fno->ftime = ld_word(e + DIR_WrtTime);
  fno->fdate = ld_word(e + DIR_WrtDate);
  if (fno->lfname && fno->lfsize) {
    // Empty without a long name, or with one the code page or the buffer
    // cannot hold.
    if (!w->lfn[0] || !lfn_convertible(w->lfn) || !put_lfn(w->lfn, fno->lfname, fno->lfsize)) {
      fno->lfname[0] = 0;
    }
  }
}

// Start and end of a call that takes a path: the volume and the work buffer.
FRESULT begin_path(Walk* w, const TCHAR** path, bool write) {
  *w = Walk{};
  const FRESULT res = enter_volume(path, &w->fs, write);
  if (res != FR_OK) return res;
  w->lfn = lfn_buffer();
  return w->lfn ? FR_OK : leave(w->fs, FR_NOT_ENOUGH_CORE);
}

FRESULT end_path(Walk* w, FRESULT res) {
  lfn_release(w->lfn);
  return leave(w->fs, res);
}

// A path that must name an entry, not a dot name or a directory itself.
FRESULT follow_entry(Walk* w, const TCHAR* path) {
  const FRESULT res = follow_path(w, path);
  if (res == FR_OK && (w->origin || (w->fn[11] & NS_DOT))) return FR_INVALID_NAME;
  return res;
}

void walk_from(Walk* w, const DIR* dp) {
  w->fs = dp->fs;
  w->sclust = dp->sclust;
  w->clust = dp->clust;
  w->sect = dp->sect;
  w->index = dp->index;
}

void walk_to(DIR* dp, const Walk* w) {
  dp->clust = w->clust;
  dp->sect = w->sect;
  dp->index = w->index;
}

} // namespace

BYTE* dir_entry(Walk* w) {
  if (move_window(w->fs, w->sect) != FR_OK) return nullptr;
  return w->fs->win + w->index % ENTRIES_PER_SECT * SZ_DIRE;
}

FRESULT follow_path(Walk* w, const TCHAR* path) {
  FATFS* fs = w->fs;
  w->origin = false;
  w->lfn_idx = NO_SECT;
  if (*path == '/' || *path == '\\') {
    while (*path == '/' || *path == '\\') path++;
    w->sclust = 0;
  } else {
    w->sclust = fs->cdir;
  }
  if (BYTE(*path) < ' ') {
    w->origin = true;
    return dir_sdi(w, 0);
  }
  for (;;) {
    FRESULT res = create_name(w, &path);
    if (res != FR_OK) return res;
    const BYTE ns = w->fn[11];
    if ((ns & NS_DOT) && w->sclust == 0) {
      // The root has no dot entries: "." and ".." there are the root.
      if (ns & NS_LAST) {
        w->origin = true;
        return dir_sdi(w, 0);
      }
      continue;
    }
    res = dir_find(w);
    if (res != FR_OK) return res == FR_NO_FILE && !(ns & NS_LAST) ? FR_NO_PATH : res;
    if (ns & NS_LAST) return FR_OK;
    const BYTE* e = dir_entry(w);
    if (!e) return FR_DISK_ERR;
    DWORD cl;
    res = subdir(w, e, &cl);
    if (res != FR_OK) return res;
    w->sclust = cl;
  }
}

FRESULT dir_register(Walk* w) {
  BYTE* fn = w->fn;
  const BYTE ns = fn[11];
  if (ns & NS_DOT) return FR_INVALID_NAME;
  FRESULT res;
  if (ns & NS_LOSS) {
    BYTE sn[11];
    memcpy(sn, fn, 11);
    fn[11] = 0;
    res = FR_OK;
    for (UINT seq = 1; seq <= 100 && res == FR_OK; seq++) {
      gen_numname(fn, sn, w->lfn, seq);
      res = dir_find(w, true);
    }
    fn[11] = ns;
    if (res == FR_OK) return FR_DENIED;
    if (res != FR_NO_FILE) return res;
  }
  UINT nent = 1;
  if (ns & NS_LFN) {
    UINT len = 0;
    while (w->lfn[len]) len++;
    nent += (len + LFN_CHARS - 1) / LFN_CHARS;
  }
  res = dir_alloc(w, nent);
  if (res != FR_OK) return res;
  w->lfn_idx = nent > 1 ? w->index : NO_SECT;
  const BYTE sum = sum_sfn(fn);
  for (UINT ord = nent - 1; ord; ord--) {
    BYTE* e = dir_entry(w);
    if (!e) return FR_DISK_ERR;
    lfn_fill(w->lfn, e, BYTE(ord == nent - 1 ? ord | LLEF : ord), sum);
    w->fs->wflag = 1;
    res = dir_next(w, false);
    if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
  }
  BYTE* e = dir_entry(w);
  if (!e) return FR_DISK_ERR;
  memset(e, 0, SZ_DIRE);
  memcpy(e, fn, 11);
  e[DIR_NTres] = ns & (NS_BODY | NS_EXT);
  w->fs->wflag = 1;
  return FR_OK;
}

void stamp_entry(BYTE* dir, DWORD tm, bool created) {
  st_dword(dir + DIR_WrtTime, tm);
  st_word(dir + DIR_LstAccDate, WORD(tm >> 16));
  if (created) st_dword(dir + DIR_CrtTime, tm);
}

WCHAR* lfn_buffer() {
  return static_cast<WCHAR*>(ff_memalloc(_LFN_BUF_SIZE));
}

void lfn_release(WCHAR* buf) {
  ff_memfree(buf);
}

} // namespace fat

using namespace fat;

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
  if (!dp) return FR_INVALID_OBJECT;
  dp->fs = nullptr;
  Walk w;
  FRESULT res = begin_path(&w, &path, false);
  if (res != FR_OK) return res;
  res = follow_path(&w, path);
  WORD lockid = 0;
  if (res == FR_OK && !w.origin) {
    const BYTE* e = dir_entry(&w);
    DWORD cl = 0;
    res = e ? subdir(&w, e, &cl) : FR_DISK_ERR;
    if (res == FR_OK) {
      res = chk_lock(&w, 0);
      if (res == FR_OK) {
        lockid = inc_lock(&w, false);
        w.sclust = cl;
        res = dir_sdi(&w, 0);
        if (res != FR_OK) dec_lock(lockid);
      }
    }
  }
  if (res == FR_NO_FILE) res = FR_NO_PATH;
  if (res == FR_OK) {
    dp->sclust = w.sclust;
    walk_to(dp, &w);
    dp->lockid = lockid;
    dp->id = w.fs->id;
    dp->fs = w.fs;
  }
  return end_path(&w, res);
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
  if (!dp) return FR_INVALID_OBJECT;
  FRESULT res = enter_object(dp->fs, dp->id);
  if (res != FR_OK) return res;
  Walk w{};
  walk_from(&w, dp);
  if (!fno) {
    res = dir_sdi(&w, 0);
  } else if (!dp->sect) {
    fno->fname[0] = 0;
    if (fno->lfname && fno->lfsize) fno->lfname[0] = 0;
  } else {
    w.lfn = lfn_buffer();
    if (!w.lfn) return leave(w.fs, FR_NOT_ENOUGH_CORE);
    res = dir_read(&w, nullptr);
    if (res == FR_OK) {
      get_fileinfo(&w, w.fs->win + w.index % ENTRIES_PER_SECT * SZ_DIRE, fno);
      res = dir_next(&w, false);
    } else if (res == FR_NO_FILE) {
      fno->fname[0] = 0;
      if (fno->lfname && fno->lfsize) fno->lfname[0] = 0;
    }
    if (res == FR_NO_FILE) {
      w.sect = 0;
      res = FR_OK;
    }
    lfn_release(w.lfn);
  }
  if (res == FR_OK) walk_to(dp, &w);
  return leave(w.fs, res);
}

FRESULT f_closedir(DIR* dp) {
  if (!dp) return FR_INVALID_OBJECT;
  FATFS* fs = dp->fs;
  const FRESULT res = enter_object(fs, dp->id);
  if (res != FR_OK) return res;
  dec_lock(dp->lockid);
  dp->fs = nullptr;
  return leave(fs, FR_OK);
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
  Walk w;
  FRESULT res = begin_path(&w, &path, false);
  if (res != FR_OK) return res;
  res = follow_entry(&w, path);
  if (res == FR_OK && fno) {
    // The long name as stored, not as asked for.
    if (w.lfn_idx != NO_SECT) {
      res = dir_sdi(&w, w.lfn_idx);
      if (res == FR_OK) res = dir_read(&w, nullptr);
    } else {
      w.lfn[0] = 0;
    }
    const BYTE* e = res == FR_OK ? dir_entry(&w) : nullptr;
    if (e) get_fileinfo(&w, e, fno);
    if (res == FR_OK && !e) res = FR_DISK_ERR;
  }
  return end_path(&w, res);
}

FRESULT f_unlink(const TCHAR* path) {
  Walk w;
  FRESULT res = begin_path(&w, &path, true);
  if (res != FR_OK) return res;
  res = follow_entry(&w, path);
  if (res == FR_OK) res = chk_lock(&w, 2);
  DWORD clst = 0;
  if (res == FR_OK) {
    const BYTE* e = dir_entry(&w);
    if (!e) {
      res = FR_DISK_ERR;
    } else if (e[DIR_Attr] & AM_RDO) {
      res = FR_DENIED;
    } else {
      clst = ld_clust(w.fs, e);
      if (clst && !clust2sect(w.fs, clst)) res = FR_INT_ERR;
      if (res == FR_OK && (e[DIR_Attr] & AM_DIR)) {
        clst = dir_clust(w.fs, e);
        if (clst == 0) res = FR_INT_ERR;
        else if (clst == w.fs->cdir) res = FR_DENIED;
        else res = dir_empty(w.fs, clst);
      }
    }
  }
  if (res == FR_OK) res = dir_remove(&w);
  if (res == FR_OK && clst) res = remove_chain(w.fs, clst);
  if (res == FR_OK) res = sync_fs(w.fs);
  return end_path(&w, res);
}

FRESULT f_mkdir(const TCHAR* path) {
  Walk w;
  FRESULT res = begin_path(&w, &path, true);
  if (res != FR_OK) return res;
  FATFS* fs = w.fs;
  res = follow_path(&w, path);
  if (res == FR_OK) res = w.origin ? FR_INVALID_NAME : FR_EXIST;
  if (res == FR_NO_FILE && (w.fn[11] & NS_DOT)) res = FR_INVALID_NAME;
  if (res == FR_NO_FILE) {
    res = FR_OK;
    const DWORD dcl = create_chain(fs, 0);
    if (dcl == 0) res = FR_DENIED;
    else if (dcl == FAT_BAD || dcl == FAT_DISK) res = chain_error(dcl);
    const DWORD tm = get_fattime();
    if (res == FR_OK) {
      BYTE dots[2 * SZ_DIRE] = {};
      memset(dots, ' ', 11);
      dots[0] = '.';
      memset(dots + SZ_DIRE, ' ', 11);
      dots[SZ_DIRE] = dots[SZ_DIRE + 1] = '.';
      for (UINT i = 0; i < 2; i++) {
        BYTE* d = dots + i * SZ_DIRE;
        d[DIR_Attr] = AM_DIR;
        stamp_entry(d, tm, true);
        st_clust(d, i ? w.sclust : dcl);
      }
      res = clear_cluster(fs, dcl, dots, sizeof dots);
      if (res == FR_OK) res = dir_register(&w);
      if (res != FR_OK) {
        remove_chain(fs, dcl);
      } else {
        BYTE* e = dir_entry(&w);
        if (!e) {
          res = FR_DISK_ERR;
        } else {
          e[DIR_Attr] = AM_DIR;
          stamp_entry(e, tm, true);
          st_clust(e, dcl);
          fs->wflag = 1;
        }
      }
      const FRESULT sres = sync_fs(fs);
      if (res == FR_OK) res = sres;
    }
  }
  return end_path(&w, res);
}

FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new) {
  // The new name lives on the old name's volume; its prefix is only checked.
  if (get_ldnumber(&path_new) < 0) return FR_INVALID_DRIVE;
  Walk w;
  FRESULT res = begin_path(&w, &path_old, true);
  if (res != FR_OK) return res;
  FATFS* fs = w.fs;
  res = follow_entry(&w, path_old);
  if (res == FR_OK) res = chk_lock(&w, 2);
  BYTE keep[SZ_DIRE];
  DWORD dclst = 0;
  if (res == FR_OK) {
    const BYTE* e = dir_entry(&w);
    if (!e) {
      res = FR_DISK_ERR;
    } else {
      memcpy(keep, e, SZ_DIRE);
      if (e[DIR_Attr] & AM_DIR) {
        dclst = dir_clust(fs, e);
        if (dclst == 0) res = FR_INT_ERR;
        else if (dclst == fs->cdir) res = FR_DENIED;
      }
    }
  }
  if (res == FR_OK) {
    Walk nw = w;
    res = follow_entry(&nw, path_new);
    // The new name may find the old entry itself (the case changes): the
    // entry is made anew under the new name like any other.
    if (res == FR_OK) res = nw.sclust == w.sclust && nw.index == w.index ? FR_NO_FILE : FR_EXIST;
    if (res == FR_NO_FILE && (nw.fn[11] & NS_DOT)) res = FR_INVALID_NAME;
    if (res == FR_NO_FILE) {
      res = FR_OK;
      // A directory may not move into its own subtree: walk up from the
      // new parent to the root.
      DWORD cl = nw.sclust;
      for (DWORD n = 0; dclst && cl && res == FR_OK; n++) {
        if (cl == dclst) res = FR_DENIED;
        else if (n >= MAX_DEPTH) res = FR_INT_ERR;
        else res = dir_parent(fs, cl, &cl);
      }
      if (res == FR_OK) res = dir_register(&nw);
      BYTE* e = res == FR_OK ? dir_entry(&nw) : nullptr;
      if (res == FR_OK && !e) res = FR_DISK_ERR;
      if (res == FR_OK) {
        const BYTE nt = e[DIR_NTres];
        memcpy(e + DIR_Attr, keep + DIR_Attr, SZ_DIRE - DIR_Attr);
        e[DIR_NTres] = nt;
        fs->wflag = 1;
        if (dclst && nw.sclust != w.sclust) {
          Walk d{};
          d.fs = fs;
          d.sclust = dclst;
          res = dir_sdi(&d, 1);
          BYTE* dd = res == FR_OK ? dir_entry(&d) : nullptr;
          if (res == FR_OK && !dd) res = FR_DISK_ERR;
          if (res == FR_OK && dd[0] == '.' && dd[1] == '.') {
            st_clust(dd, nw.sclust);
            fs->wflag = 1;
          }
        }
      }
      if (res == FR_OK) res = dir_remove(&w);
      if (res == FR_OK) res = sync_fs(fs);
    }
  }
  return end_path(&w, res);
}

FRESULT f_chmod(const TCHAR* path, BYTE value, BYTE mask) {
  Walk w;
  FRESULT res = begin_path(&w, &path, true);
  if (res != FR_OK) return res;
  res = follow_entry(&w, path);
  if (res == FR_OK) {
    BYTE* e = dir_entry(&w);
    if (!e) {
      res = FR_DISK_ERR;
    } else {
      mask &= AM_RDO | AM_HID | AM_SYS | AM_ARC;
      e[DIR_Attr] = BYTE((e[DIR_Attr] & ~mask) | (value & mask));
      w.fs->wflag = 1;
      res = sync_fs(w.fs);
    }
  }
  return end_path(&w, res);
}

FRESULT f_chdir(const TCHAR* path) {
  Walk w;
  FRESULT res = begin_path(&w, &path, false);
  if (res != FR_OK) return res;
  res = follow_path(&w, path);
  if (res == FR_OK) {
    if (w.origin) {
      w.fs->cdir = w.sclust;
    } else {
      const BYTE* e = dir_entry(&w);
      DWORD cl = 0;
      res = e ? subdir(&w, e, &cl) : FR_DISK_ERR;
      if (res == FR_OK) {
        // Only a directory that can be walked becomes the current one.
        w.sclust = cl;
        res = dir_sdi(&w, 0);
        if (res == FR_OK) w.fs->cdir = cl;
      }
    }
  }
  if (res == FR_NO_FILE) res = FR_NO_PATH;
  return end_path(&w, res);
}

FRESULT f_getcwd(TCHAR* buff, UINT len) {
  if (!buff || len < 2) return FR_NOT_ENOUGH_CORE;
  const TCHAR* path = "";
  Walk w;
  FRESULT res = begin_path(&w, &path, false);
  if (res != FR_OK) return res;
  FATFS* fs = w.fs;
  // The path grows from the end of buff towards its start; each level takes
  // at least two characters, which bounds the walk up the tree.
  UINT pos = len - 1;
  buff[pos] = 0;
  DWORD cl = fs->cdir;
  while (cl && res == FR_OK) {
    DWORD parent;
    res = dir_parent(fs, cl, &parent);
    if (res != FR_OK) break;
    w.sclust = parent;
    res = dir_sdi(&w, 0);
    const BYTE* e = nullptr;
    while (res == FR_OK) {
      res = dir_read(&w, nullptr);
      if (res != FR_OK) break;
      e = fs->win + w.index % ENTRIES_PER_SECT * SZ_DIRE;
      if ((e[DIR_Attr] & AM_DIR) && !is_dot_entry(e) && dir_clust(fs, e) == cl) break;
      res = dir_next(&w, false);
    }
    if (res == FR_NO_FILE) res = FR_INT_ERR;
    if (res != FR_OK) break;
    const UINT n = put_name(e, w.lfn, buff, pos);
    if (!n) {
      res = FR_NOT_ENOUGH_CORE;
      break;
    }
    memmove(buff + pos - n, buff, n);
    pos -= n;
    buff[--pos] = '/';
    cl = parent;
  }
  if (res == FR_OK) {
    if (pos == len - 1) buff[--pos] = '/';
    memmove(buff, buff + pos, len - pos);
  } else {
    buff[0] = 0;
  }
  return end_path(&w, res);
}
