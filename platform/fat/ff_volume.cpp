// The volume: its one sector window, the FAT and cluster chains, mounting,
// the lock table, the entry and exit of every call, f_mount and f_getfree.
//
// All sector traffic except whole file sectors goes through FATFS::win.
// A changed FAT sector is written to every FAT when it leaves the window.
#include <string.h>

#include "ff_internal.h"

namespace fat {

namespace {

FATFS* g_FatFs[_VOLUMES];  // registered work areas
WORD   g_Fsid;             // mount number of the last mount

// One entry of the lock table: an open file or subdirectory, known by the
// directory that holds its entry and the entry's number there.
struct LockEntry {
  FATFS* fs;    // NULL: free
  DWORD  clu;   // directory holding the entry, 0 = root
  DWORD  idx;   // number of the entry
  WORD   ctr;   // readers, or LOCK_WRITER
};
constexpr WORD LOCK_WRITER = 0x100;
LockEntry g_Files[_FS_LOCK];

void clear_lock(const FATFS* fs) {
  for (LockEntry& e : g_Files) {
    if (e.fs == fs) e.fs = nullptr;
  }
}

LockEntry* find_lock(const Walk* w) {
  for (LockEntry& e : g_Files) {
    if (e.fs == w->fs && e.clu == w->sclust && e.idx == w->index) return &e;
  }
  return nullptr;
}

// What sector sect holds: 0 a FAT boot sector, 1 a signature but no BPB
// (maybe a partition table), 2 neither, 3 a disk error.
int check_fs(FATFS* fs, DWORD sect) {
  fs->wflag = 0;
  fs->winsect = NO_SECT;
  if (move_window(fs, sect) != FR_OK) return 3;
  const BYTE* b = fs->win;
  if (ld_word(b + BS_Sig) != 0xAA55) return 2;
  const BYTE csize = b[BPB_SecPerClus];
  const bool jump = b[BS_JmpBoot] == 0xE9 || (b[BS_JmpBoot] == 0xEB && b[2] == 0x90);
  if (jump && ld_word(b + BPB_BytsPerSec) == SS && csize && !(csize & (csize - 1)) &&
      ld_word(b + BPB_RsvdSecCnt) && (b[BPB_NumFATs] == 1 || b[BPB_NumFATs] == 2)) {
    return 0;
  }
  return 1;
}

// Reads the BPB in the window (sector bsect) into fs; the type by the
// standard's cluster-count limits.
FRESULT load_bpb(FATFS* fs, DWORD bsect) {
  const BYTE* b = fs->win;
  const DWORD csize = b[BPB_SecPerClus];
  const DWORD rsvd = ld_word(b + BPB_RsvdSecCnt);
  const DWORD nfats = b[BPB_NumFATs];
  const DWORD nroot = ld_word(b + BPB_RootEntCnt);
  DWORD fatsz = ld_word(b + BPB_FATSz16);
  if (!fatsz) fatsz = ld_dword(b + BPB_FATSz32);
  DWORD tsect = ld_word(b + BPB_TotSec16);
  if (!tsect) tsect = ld_dword(b + BPB_TotSec32);
  if (nroot % (SS / SZ_DIRE)) return FR_NO_FILESYSTEM;
  const uint64_t sysect = uint64_t(rsvd) + uint64_t(nfats) * fatsz + nroot / (SS / SZ_DIRE);
  if (!fatsz || sysect >= tsect || uint64_t(bsect) + tsect > 0xFFFFFFFFull) return FR_NO_FILESYSTEM;
  const DWORD nclst = (tsect - DWORD(sysect)) / csize;
  if (!nclst) return FR_NO_FILESYSTEM;
  BYTE type = 12;
  if (nclst >= 4085) type = 16;
  if (nclst >= 65525) type = 32;
  if (nclst > 0x0FFFFFF5) return FR_NO_FILESYSTEM;
  const DWORD n_fatent = nclst + 2;
  uint64_t need;  // bytes of FAT the clusters need
  if (type == 32) {
    if (nroot || ld_word(b + BPB_FSVer)) return FR_NO_FILESYSTEM;
    need = uint64_t(n_fatent) * 4;
    fs->dirbase = ld_dword(b + BPB_RootClus);
    if (fs->dirbase < 2 || fs->dirbase >= n_fatent) return FR_NO_FILESYSTEM;
  } else {
    if (!nroot) return FR_NO_FILESYSTEM;
    need = type == 16 ? uint64_t(n_fatent) * 2 : (uint64_t(n_fatent) * 3 + 1) / 2;
    fs->dirbase = bsect + rsvd + nfats * fatsz;
  }
  if (uint64_t(fatsz) * SS < need) return FR_NO_FILESYSTEM;
  fs->csize = BYTE(csize);
  fs->n_fats = BYTE(nfats);
  fs->n_rootdir = WORD(nroot);
  fs->fatsz = fatsz;
  fs->n_fatent = n_fatent;
  fs->volbase = bsect;
  fs->fatbase = bsect + rsvd;
  fs->database = bsect + DWORD(sysect);
  fs->free_clust = NO_FREE;
  fs->last_clust = 1;
  fs->fsi_flag = 0;
  fs->fsisect = 0;
  if (type == 32) {
    const DWORD fsi = ld_word(b + BPB_FSInfo);
    if (fsi && fsi < rsvd) {
      fs->fsisect = bsect + fsi;
      if (move_window(fs, fs->fsisect) == FR_OK && ld_dword(fs->win + FSI_LeadSig) == FSI_LEAD &&
          ld_dword(fs->win + FSI_StrucSig) == FSI_STRUC && ld_dword(fs->win + FSI_TrailSig) == FSI_TRAIL) {
        const DWORD nfree = ld_dword(fs->win + FSI_Free_Count);
        const DWORD next = ld_dword(fs->win + FSI_Nxt_Free);
        if (nfree <= nclst) fs->free_clust = nfree;
        if (next >= 2 && next < n_fatent) fs->last_clust = next;
      }
    }
  }
  fs->fs_type = type;
  return FR_OK;
}

// Makes sure the registered volume is mounted: mounts it when it is not, or
// when the drive lost its initialisation (the card was changed).
FRESULT find_volume(FATFS* fs, bool write) {
  if (fs->fs_type) {
    const DSTATUS stat = disk_status(fs->drv);
    if (!(stat & STA_NOINIT)) return write && (stat & STA_PROTECT) ? FR_WRITE_PROTECTED : FR_OK;
    clear_lock(fs);
  }
  fs->fs_type = 0;
  fs->drv = 0;
  const DSTATUS stat = disk_initialize(fs->drv);
  if (stat & STA_NOINIT) return FR_NOT_READY;
  if (write && (stat & STA_PROTECT)) return FR_WRITE_PROTECTED;
  DWORD bsect = 0;
  int fmt = check_fs(fs, bsect);
  if (fmt == 1 && fs->win[MBR_Table + PTE_Type]) {
    bsect = ld_dword(fs->win + MBR_Table + PTE_StLba);
    fmt = bsect ? check_fs(fs, bsect) : 2;
  }
  if (fmt == 3) return FR_DISK_ERR;
  if (fmt) return FR_NO_FILESYSTEM;
  const FRESULT res = load_bpb(fs, bsect);
  if (res != FR_OK) return res;
  if (++g_Fsid == 0) g_Fsid = 1;
  fs->id = g_Fsid;
  fs->cdir = 0;
  return FR_OK;
}

} // namespace

FRESULT sync_window(FATFS* fs) {
  if (!fs->wflag) return FR_OK;
  const DWORD sect = fs->winsect;
  if (disk_write(fs->drv, fs->win, sect, 1) != RES_OK) return FR_DISK_ERR;
  fs->wflag = 0;
  if (sect - fs->fatbase < fs->fatsz) {
    for (DWORD n = 1; n < fs->n_fats; n++) {
      if (disk_write(fs->drv, fs->win, sect + n * fs->fatsz, 1) != RES_OK) return FR_DISK_ERR;
    }
  }
  return FR_OK;
}

FRESULT move_window(FATFS* fs, DWORD sect) {
  if (sect == fs->winsect) return FR_OK;
  const FRESULT res = sync_window(fs);
  if (res != FR_OK) return res;
  if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
    fs->winsect = NO_SECT;
    return FR_DISK_ERR;
  }
  fs->winsect = sect;
  return FR_OK;
}

FRESULT sync_fs(FATFS* fs) {
  FRESULT res = sync_window(fs);
  if (res != FR_OK) return res;
  if (fs->fs_type == 32 && fs->fsi_flag && fs->fsisect) {
    memset(fs->win, 0, SS);
    st_dword(fs->win + FSI_LeadSig, FSI_LEAD);
    st_dword(fs->win + FSI_StrucSig, FSI_STRUC);
    st_dword(fs->win + FSI_Free_Count, fs->free_clust);
    st_dword(fs->win + FSI_Nxt_Free, fs->last_clust);
    st_dword(fs->win + FSI_TrailSig, FSI_TRAIL);
    fs->winsect = fs->fsisect;
    fs->wflag = 1;
    res = sync_window(fs);
    if (res != FR_OK) return res;
    fs->fsi_flag = 0;
  }
  return disk_ioctl(fs->drv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

DWORD clust2sect(const FATFS* fs, DWORD clst) {
  clst -= 2;
  if (clst >= fs->n_fatent - 2) return 0;
  return fs->database + clst * fs->csize;
}

DWORD get_fat(FATFS* fs, DWORD clst) {
  if (clst < 2 || clst >= fs->n_fatent) return FAT_BAD;
  DWORD val;
  switch (fs->fs_type) {
  case 12: {
    DWORD bofs = clst + clst / 2;
    if (move_window(fs, fs->fatbase + bofs / SS) != FR_OK) return FAT_DISK;
    val = fs->win[bofs % SS];
    bofs++;
    if (move_window(fs, fs->fatbase + bofs / SS) != FR_OK) return FAT_DISK;
    val |= DWORD(fs->win[bofs % SS]) << 8;
    val = clst & 1 ? val >> 4 : val & 0xFFF;
    if (val >= 0xFF8) return FAT_EOC;
    break;
  }
  case 16:
    if (move_window(fs, fs->fatbase + clst / (SS / 2)) != FR_OK) return FAT_DISK;
    val = ld_word(fs->win + clst * 2 % SS);
    if (val >= 0xFFF8) return FAT_EOC;
    break;
  default:
    if (move_window(fs, fs->fatbase + clst / (SS / 4)) != FR_OK) return FAT_DISK;
    val = ld_dword(fs->win + clst * 4 % SS) & 0x0FFFFFFF;
    if (val >= 0x0FFFFFF8) return FAT_EOC;
    break;
  }
  if (val == 0) return 0;
  return val >= 2 && val < fs->n_fatent ? val : FAT_BAD;
}

namespace {

FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val) {
  if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
  FRESULT res;
  switch (fs->fs_type) {
  case 12: {
    DWORD bofs = clst + clst / 2;
    res = move_window(fs, fs->fatbase + bofs / SS);
    if (res != FR_OK) return res;
    BYTE* p = fs->win + bofs % SS;
    *p = clst & 1 ? BYTE((*p & 0x0F) | (val << 4)) : BYTE(val);
    fs->wflag = 1;
    bofs++;
    res = move_window(fs, fs->fatbase + bofs / SS);
    if (res != FR_OK) return res;
    p = fs->win + bofs % SS;
    *p = clst & 1 ? BYTE(val >> 4) : BYTE((*p & 0xF0) | ((val >> 8) & 0x0F));
    break;
  }
  case 16:
    res = move_window(fs, fs->fatbase + clst / (SS / 2));
    if (res != FR_OK) return res;
    st_word(fs->win + clst * 2 % SS, WORD(val));
    break;
  default: {
    res = move_window(fs, fs->fatbase + clst / (SS / 4));
    if (res != FR_OK) return res;
    BYTE* p = fs->win + clst * 4 % SS;
    st_dword(p, (val & 0x0FFFFFFF) | (ld_dword(p) & 0xF0000000));
    break;
  }
  }
  fs->wflag = 1;
  return FR_OK;
}

} // namespace

FRESULT chain_error(DWORD link) {
  return link == FAT_DISK ? FR_DISK_ERR : FR_INT_ERR;
}

FRESULT remove_chain(FATFS* fs, DWORD clst) {
  if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
  // Each step frees a cluster, so a chain that loops back ends at a free
  // one; the count only guards against what cannot happen.
  for (DWORD steps = 0; steps < fs->n_fatent; steps++) {
    const DWORD nxt = get_fat(fs, clst);
    if (nxt == 0) return FR_OK;
    if (nxt == FAT_BAD || nxt == FAT_DISK) return chain_error(nxt);
    const FRESULT res = put_fat(fs, clst, 0);
    if (res != FR_OK) return res;
    if (fs->free_clust != NO_FREE) {
      fs->free_clust++;
      fs->fsi_flag = 1;
    }
    if (nxt == FAT_EOC) return FR_OK;
    clst = nxt;
  }
  return FR_INT_ERR;
}

DWORD create_chain(FATFS* fs, DWORD clst) {
  DWORD scl;
  if (clst == 0) {
    scl = fs->last_clust;
    if (scl < 2 || scl >= fs->n_fatent) scl = 1;
  } else {
    const DWORD cs = get_fat(fs, clst);
    if (cs != FAT_EOC) return cs == 0 ? FAT_BAD : cs;  // a link to follow, or trouble
    scl = clst;
  }
  // The new cluster is marked as the end before the old end links to it:
  // a full volume or a failure in between leaves a whole chain.
  DWORD ncl = scl;
  for (DWORD n = 2; n < fs->n_fatent; n++) {
    if (++ncl >= fs->n_fatent) ncl = 2;
    const DWORD cs = get_fat(fs, ncl);
    if (cs == FAT_DISK) return cs;
    if (cs != 0) continue;
    if (put_fat(fs, ncl, FAT_EOC) != FR_OK) return FAT_DISK;
    if (clst && put_fat(fs, clst, ncl) != FR_OK) return FAT_DISK;
    fs->last_clust = ncl;
    if (fs->free_clust != NO_FREE) {
      fs->free_clust--;
      fs->fsi_flag = 1;
    }
    return ncl;
  }
  return 0;
}

DWORD ld_clust(const FATFS* fs, const BYTE* dir) {
  DWORD cl = ld_word(dir + DIR_FstClusLO);
  if (fs->fs_type == 32) cl |= DWORD(ld_word(dir + DIR_FstClusHI)) << 16;
  return cl;
}

void st_clust(BYTE* dir, DWORD cl) {
  st_word(dir + DIR_FstClusLO, WORD(cl));
  st_word(dir + DIR_FstClusHI, WORD(cl >> 16));
}

// The volume number of a path's drive prefix, the prefix skipped; -1 for a
// prefix other than "0:".
int get_ldnumber(const TCHAR** path) {
  const TCHAR* p = *path;
  if (!p) return -1;
  const TCHAR* t = p;
  while (BYTE(*t) >= ' ' && *t != ':') t++;
  if (*t != ':') return 0;
  if (t - p != 1 || p[0] != '0') return -1;
  *path = t + 1;
  return 0;
}

FRESULT enter_drive(const TCHAR** path, FATFS** fsp) {
  const int vol = get_ldnumber(path);
  if (vol < 0) return FR_INVALID_DRIVE;
  FATFS* fs = g_FatFs[vol];
  if (!fs) return FR_NOT_ENABLED;
  if (!ff_req_grant(fs->sobj)) return FR_TIMEOUT;
  *fsp = fs;
  return FR_OK;
}

FRESULT enter_volume(const TCHAR** path, FATFS** fsp, bool write) {
  FATFS* fs;
  const FRESULT res = enter_drive(path, &fs);
  if (res != FR_OK) return res;
  const FRESULT mres = find_volume(fs, write);
  if (mres != FR_OK) return leave(fs, mres);
  *fsp = fs;
  return FR_OK;
}

void unmount(FATFS* fs) {
  clear_lock(fs);
  fs->fs_type = 0;
}

FRESULT enter_object(FATFS* fs, WORD id) {
  if (!fs || !fs->fs_type || fs->id != id) return FR_INVALID_OBJECT;
  if (!ff_req_grant(fs->sobj)) return FR_TIMEOUT;
  // The volume may have been unmounted or mounted again while we waited.
  if (!fs->fs_type || fs->id != id) {
    ff_rel_grant(fs->sobj);
    return FR_INVALID_OBJECT;
  }
  if (disk_status(fs->drv) & STA_NOINIT) return leave(fs, FR_NOT_READY);
  return FR_OK;
}

FRESULT leave(FATFS* fs, FRESULT res) {
  ff_rel_grant(fs->sobj);
  return res;
}

FRESULT chk_lock(const Walk* w, int acc) {
  const LockEntry* e = find_lock(w);
  if (!e) return acc == 2 || enq_lock() ? FR_OK : FR_TOO_MANY_OPEN_FILES;
  return acc == 0 && e->ctr != LOCK_WRITER ? FR_OK : FR_LOCKED;
}

bool enq_lock() {
  for (const LockEntry& e : g_Files) {
    if (!e.fs) return true;
  }
  return false;
}

WORD inc_lock(const Walk* w, bool write) {
  LockEntry* e = find_lock(w);
  if (!e) {
    for (LockEntry& f : g_Files) {
      if (!f.fs) {
        e = &f;
        e->fs = w->fs;
        e->clu = w->sclust;
        e->idx = w->index;
        e->ctr = 0;
        break;
      }
    }
    if (!e) return 0;
  }
  if (write) {
    e->ctr = LOCK_WRITER;
  } else {
    e->ctr++;
  }
  return WORD(e - g_Files + 1);
}

void dec_lock(WORD lockid) {
  if (lockid == 0 || lockid > _FS_LOCK) return;
  LockEntry& e = g_Files[lockid - 1];
  if (e.ctr == LOCK_WRITER || e.ctr <= 1) {
    e.fs = nullptr;
  } else {
    e.ctr--;
  }
}

} // namespace fat

using namespace fat;

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
  const int vol = get_ldnumber(&path);
  if (vol < 0) return FR_INVALID_DRIVE;
  FATFS* cfs = g_FatFs[vol];
  if (cfs) {
    // A sync object still in use by another call keeps the registration.
    if (!ff_del_syncobj(cfs->sobj)) return FR_INT_ERR;
    // What the calls left in the window reaches the disk; a disk that is
    // gone takes it with it.
    if (cfs->fs_type) sync_fs(cfs);
    unmount(cfs);
    g_FatFs[vol] = nullptr;
  }
  if (!fs) return FR_OK;
  fs->fs_type = 0;
  if (!ff_cre_syncobj(BYTE(vol), &fs->sobj)) return FR_INT_ERR;
  g_FatFs[vol] = fs;
  if (opt != 1) return FR_OK;
  if (!ff_req_grant(fs->sobj)) return FR_TIMEOUT;
  return leave(fs, find_volume(fs, false));
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
  FATFS* fs;
  FRESULT res = enter_volume(&path, &fs, false);
  if (res != FR_OK) return res;
  if (fs->free_clust > fs->n_fatent - 2) {
    DWORD n = 0;
    for (DWORD clst = 2; clst < fs->n_fatent; clst++) {
      const DWORD stat = get_fat(fs, clst);
      if (stat == FAT_DISK) return leave(fs, FR_DISK_ERR);
      if (stat == 0) n++;
    }
    fs->free_clust = n;
    fs->fsi_flag = 1;
  }
  if (nclst) *nclst = fs->free_clust;
  if (fatfs) *fatfs = fs;
  return leave(fs, res);
}
