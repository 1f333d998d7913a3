// Formatting: f_mkfs lays a new, empty FAT volume on the whole drive, after
// a partition table with one partition (rule 0) or from sector 0 (rule 1).
//
// The cluster size comes from the caller or from the volume's size: up to
// 512 MiB the smallest that keeps the count below 65000 (FAT12 or FAT16),
// above that 4 KiB clusters up to 16 GiB and larger ones beyond (FAT32).
// The FAT type then follows from the cluster count by the standard's
// limits, as every reader decides it.
#include <string.h>

#include "ff_internal.h"

using namespace fat;

namespace {

constexpr DWORD PART_START = 63;   // first sector of the partition (rule 0)
constexpr UINT  ROOT_ENTRIES = 512; // FAT12/16 root directory
constexpr BYTE  MEDIA = 0xF8;

struct Layout {
  BYTE  type;   // 12, 16 or 32
  DWORD rsvd;   // reserved sectors
  DWORD fatsz;  // sectors per FAT
  DWORD nroot;  // sectors of the FAT12/16 root directory
  DWORD nclst;  // clusters
};

bool plan(DWORD n_vol, DWORD au, BYTE type, Layout* l) {
  l->type = type;
  l->rsvd = type == 32 ? 32 : 1;
  l->nroot = type == 32 ? 0 : ROOT_ENTRIES * SZ_DIRE / SS;
  if (n_vol <= l->rsvd + l->nroot) return false;
  const uint64_t n = (n_vol - l->rsvd - l->nroot) / au + 2;  // entries at most
  const uint64_t bytes = type == 12 ? (n * 3 + 1) / 2 : n * (type == 16 ? 2 : 4);
  l->fatsz = DWORD((bytes + SS - 1) / SS);
  const uint64_t sys = uint64_t(l->rsvd) + 2ull * l->fatsz + l->nroot;
  if (sys >= n_vol) return false;
  l->nclst = DWORD((n_vol - sys) / au);
  if (type == 12) return l->nclst >= 1 && l->nclst < 4085;
  if (type == 16) return l->nclst >= 4085 && l->nclst < 65525;
  return l->nclst >= 65525 && l->nclst <= 0x0FFFFFF5;
}

DWORD auto_au(DWORD n_vol) {
  if (n_vol < 0x100000) {
    DWORD au = 1;
    while (au < 128 && n_vol / au > 65000) au <<= 1;
    return au;
  }
  if (n_vol <= 0x2000000) return 8;
  if (n_vol <= 0x4000000) return 16;
  if (n_vol <= 0x8000000) return 32;
  return 64;
}

// Cylinder, head, sector of an LBA in the usual 255-head, 63-sector
// geometry, as a partition table entry stores them.
void put_chs(BYTE* p, DWORD lba) {
  DWORD c = lba / (255 * 63), h = lba / 63 % 255, s = lba % 63 + 1;
  if (c > 1023) {
    c = 1023;
    h = 254;
    s = 63;
  }
  p[0] = BYTE(h);
  p[1] = BYTE(s | (c >> 2 & 0xC0));
  p[2] = BYTE(c);
}

FRESULT put(FATFS* fs, DWORD sect) {
  return disk_write(fs->drv, fs->win, sect, 1) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Zeros n sectors from sect (the window is clear when called).
FRESULT put_zeros(FATFS* fs, DWORD sect, DWORD n) {
  FRESULT res = FR_OK;
  for (DWORD i = 0; i < n && res == FR_OK; i++) res = put(fs, sect + i);
  return res;
}

void fill_boot(BYTE* b, const Layout& l, DWORD b_vol, DWORD n_vol, DWORD au) {
  memset(b, 0, SS);
  const BYTE code = l.type == 32 ? 0x5A : 0x3E;  // where the jump lands
  b[BS_JmpBoot] = 0xEB;
  b[1] = BYTE(code - 2);
  b[2] = 0x90;
  b[code] = 0xEB;  // no boot code: a loop on itself
  b[code + 1] = 0xFE;
  memcpy(b + BS_OEMName, "TOVRIN  ", 8);
  st_word(b + BPB_BytsPerSec, SS);
  b[BPB_SecPerClus] = BYTE(au);
  st_word(b + BPB_RsvdSecCnt, WORD(l.rsvd));
  b[BPB_NumFATs] = 2;
  st_word(b + BPB_RootEntCnt, WORD(l.type == 32 ? 0 : ROOT_ENTRIES));
  if (l.type != 32 && n_vol < 0x10000) {
    st_word(b + BPB_TotSec16, WORD(n_vol));
  } else {
    st_dword(b + BPB_TotSec32, n_vol);
  }
  b[BPB_Media] = MEDIA;
  st_word(b + BPB_SecPerTrk, 63);
  st_word(b + BPB_NumHeads, 255);
  st_dword(b + BPB_HiddSec, b_vol);
  const DWORD vsn = get_fattime();
  if (l.type == 32) {
    st_dword(b + BPB_FATSz32, l.fatsz);
    st_dword(b + BPB_RootClus, 2);
    st_word(b + BPB_FSInfo, 1);
    st_word(b + BPB_BkBootSec, 6);
    b[BS32_DrvNum] = 0x80;
    b[BS32_BootSig] = 0x29;
    st_dword(b + BS32_VolID, vsn);
    memcpy(b + BS32_VolLab, "NO NAME    FAT32   ", 19);
  } else {
    st_word(b + BPB_FATSz16, WORD(l.fatsz));
    b[BS_DrvNum] = 0x80;
    b[BS_BootSig] = 0x29;
    st_dword(b + BS_VolID, vsn);
    memcpy(b + BS_VolLab, l.type == 16 ? "NO NAME    FAT16   " : "NO NAME    FAT12   ", 19);
  }
  st_word(b + BS_Sig, 0xAA55);
}

FRESULT write_volume(FATFS* fs, const Layout& l, BYTE sfd, DWORD b_vol, DWORD n_vol, DWORD au) {
  BYTE* b = fs->win;
  FRESULT res = FR_OK;
  if (sfd == 0) {
    memset(b, 0, SS);
    BYTE* pte = b + MBR_Table;
    put_chs(pte + 1, b_vol);
    pte[PTE_Type] = l.type == 32 ? 0x0C : l.type == 16 ? (n_vol < 0x10000 ? 0x04 : 0x06) : 0x01;
    put_chs(pte + 5, b_vol + n_vol - 1);
    st_dword(pte + PTE_StLba, b_vol);
    st_dword(pte + PTE_SizLba, n_vol);
    st_word(b + BS_Sig, 0xAA55);
    res = put(fs, 0);
  }
  if (res == FR_OK) {
    fill_boot(b, l, b_vol, n_vol, au);
    res = put(fs, b_vol);
    if (res == FR_OK && l.type == 32) res = put(fs, b_vol + 6);
  }
  if (res == FR_OK) {
    memset(b, 0, SS);
    res = put_zeros(fs, b_vol + 1, l.rsvd - 1);
  }
  if (res == FR_OK && l.type == 32) {
    st_dword(b + FSI_LeadSig, FSI_LEAD);
    st_dword(b + FSI_StrucSig, FSI_STRUC);
    st_dword(b + FSI_Free_Count, l.nclst - 1);  // the root has one
    st_dword(b + FSI_Nxt_Free, 2);
    st_dword(b + FSI_TrailSig, FSI_TRAIL);
    res = put(fs, b_vol + 1);
    if (res == FR_OK) res = put(fs, b_vol + 7);
    memset(b, 0, SS);
  }
  const DWORD fatbase = b_vol + l.rsvd;
  for (DWORD i = 0; i < 2 && res == FR_OK; i++) {
    const DWORD sect = fatbase + i * l.fatsz;
    if (l.type == 32) {
      st_dword(b, 0x0FFFFF00 | MEDIA);
      st_dword(b + 4, 0x0FFFFFFF);
      st_dword(b + 8, 0x0FFFFFFF);  // the root directory's cluster
    } else {
      st_dword(b, (l.type == 16 ? 0xFFFFFF00 : 0x00FFFF00) | MEDIA);
    }
    res = put(fs, sect);
    memset(b, 0, SS);
    if (res == FR_OK) res = put_zeros(fs, sect + 1, l.fatsz - 1);
  }
  if (res == FR_OK) res = put_zeros(fs, fatbase + 2 * l.fatsz, l.type == 32 ? au : l.nroot);
  if (res == FR_OK && disk_ioctl(fs->drv, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
  return res;
}

} // namespace

FRESULT f_mkfs(const TCHAR* path, BYTE sfd, UINT au) {
  if (sfd > 1) return FR_INVALID_PARAMETER;
  DWORD n_au = au <= 128 ? au : (au % SS ? 0 : au / SS);
  if (au && (n_au == 0 || n_au > 128 || (n_au & (n_au - 1)))) return FR_INVALID_PARAMETER;
  FATFS* fs;
  FRESULT res = enter_drive(&path, &fs);
  if (res != FR_OK) return res;
  // Whatever was mounted is gone: the next call mounts the new volume.
  unmount(fs);
  fs->winsect = NO_SECT;
  fs->wflag = 0;
  fs->drv = 0;
  const DSTATUS stat = disk_initialize(fs->drv);
  if (stat & STA_NOINIT) return leave(fs, FR_NOT_READY);
  if (stat & STA_PROTECT) return leave(fs, FR_WRITE_PROTECTED);
  DWORD nsect = 0;
  if (disk_ioctl(fs->drv, GET_SECTOR_COUNT, &nsect) != RES_OK) return leave(fs, FR_DISK_ERR);
  const DWORD b_vol = sfd ? 0 : PART_START;
  if (nsect < b_vol + 128) return leave(fs, FR_MKFS_ABORTED);
  const DWORD n_vol = nsect - b_vol;
  if (!n_au) n_au = auto_au(n_vol);
  Layout l;
  for (;;) {
    if (plan(n_vol, n_au, 12, &l) || plan(n_vol, n_au, 16, &l) || plan(n_vol, n_au, 32, &l)) break;
    // Between two types no count fits; a caller's size is kept as given.
    if (au || n_au >= 128) return leave(fs, FR_MKFS_ABORTED);
    n_au <<= 1;
  }
  res = write_volume(fs, l, sfd, b_vol, n_vol, n_au);
  return leave(fs, res);
}
