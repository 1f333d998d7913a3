// Inside the FAT library: the on-disk layout and the routines its modules
// share. Nothing here is part of the API.
//
// Modules: ff_volume (sector window, FAT entries and chains, mounting, the
// lock table, f_mount, f_getfree), ff_name (code page 437, path parts, short
// names), ff_dir (directory walks and the directory calls), ff_file (the
// file calls), ff_mkfs (formatting).
//
// Robustness: every cluster number read from the disk is range-checked
// before it is used, every walk along a chain or up the directory tree is
// bounded, and what contradicts the volume's own layout ends the call with
// FR_INT_ERR instead of being followed.
#ifndef FF_INTERNAL_H
#define FF_INTERNAL_H

#include "diskio.h"
#include "ff.h"

namespace fat {

constexpr UINT  SS        = _MAX_SS;
constexpr DWORD NO_SECT   = 0xFFFFFFFF;  // FATFS::winsect: nothing held
constexpr DWORD NO_FREE   = 0xFFFFFFFF;  // FATFS::free_clust: not known
constexpr DWORD FAT_EOC   = 0x0FFFFFFF;  // get_fat: end of chain (any type)
constexpr DWORD FAT_BAD   = 1;           // get_fat: not a usable link
constexpr DWORD FAT_DISK  = 0xFFFFFFFF;  // get_fat, create_chain: disk error
constexpr DWORD MAX_DIR_ENTRIES = 65536; // a directory is at most 2 MiB
constexpr DWORD MAX_DEPTH = 65536;       // directory levels walked up at most

// Boot sector and BPB.
constexpr UINT BS_JmpBoot = 0, BS_OEMName = 3, BPB_BytsPerSec = 11, BPB_SecPerClus = 13,
               BPB_RsvdSecCnt = 14, BPB_NumFATs = 16, BPB_RootEntCnt = 17, BPB_TotSec16 = 19,
               BPB_Media = 21, BPB_FATSz16 = 22, BPB_SecPerTrk = 24, BPB_NumHeads = 26,
               BPB_HiddSec = 28, BPB_TotSec32 = 32,
               BS_DrvNum = 36, BS_BootSig = 38, BS_VolID = 39, BS_VolLab = 43,
               BPB_FATSz32 = 36, BPB_FSVer = 42, BPB_RootClus = 44, BPB_FSInfo = 48,
               BPB_BkBootSec = 50, BS32_DrvNum = 64, BS32_BootSig = 66, BS32_VolID = 67,
               BS32_VolLab = 71, BS_Sig = 510;
// FSInfo sector.
constexpr UINT FSI_LeadSig = 0, FSI_StrucSig = 484, FSI_Free_Count = 488, FSI_Nxt_Free = 492,
               FSI_TrailSig = 508;
constexpr DWORD FSI_LEAD = 0x41615252, FSI_STRUC = 0x61417272, FSI_TRAIL = 0xAA550000;
// Partition table.
constexpr UINT MBR_Table = 446, PTE_Type = 4, PTE_StLba = 8, PTE_SizLba = 12;

// Directory entry (32 bytes).
constexpr UINT DIR_Name = 0, DIR_Attr = 11, DIR_NTres = 12, DIR_CrtTime = 14, DIR_LstAccDate = 18,
               DIR_FstClusHI = 20, DIR_WrtTime = 22, DIR_WrtDate = 24,
               DIR_FstClusLO = 26, DIR_FileSize = 28, SZ_DIRE = 32;
// Long-name entry.
constexpr UINT LDIR_Ord = 0, LDIR_Attr = 11, LDIR_Chksum = 13;
constexpr BYTE LLEF = 0x40;              // last long-name entry (first on disk)
constexpr BYTE DDEM = 0xE5;              // deleted entry
constexpr UINT LFN_CHARS = 13;           // characters per long-name entry
constexpr BYTE NT_LOWER_BODY = 0x08, NT_LOWER_EXT = 0x10;

// Name status, in Walk::fn[11].
constexpr BYTE NS_LOSS = 0x01;  // the short name lost something: numbered tail
constexpr BYTE NS_LFN  = 0x02;  // long-name entries needed
constexpr BYTE NS_LAST = 0x04;  // last part of the path
constexpr BYTE NS_BODY = NT_LOWER_BODY, NS_EXT = NT_LOWER_EXT;  // lower-case parts
constexpr BYTE NS_DOT  = 0x20;  // "." or ".."

// FIL::flag bits beyond the access mode.
constexpr BYTE FA__WRITTEN = 0x20;

inline WORD  ld_word(const BYTE* p) { return WORD(p[0] | p[1] << 8); }
inline DWORD ld_dword(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }
inline void  st_word(BYTE* p, WORD v) { p[0] = BYTE(v); p[1] = BYTE(v >> 8); }
inline void  st_dword(BYTE* p, DWORD v) { st_word(p, WORD(v)); st_word(p + 2, WORD(v >> 16)); }

// Where a directory walk stands, with the name it looks for.
struct Walk {
  FATFS* fs;
  DWORD  sclust;   // directory walked, 0 = root
  DWORD  clust;    // cluster of the current entry (0 in a FAT12/16 root)
  DWORD  sect;     // sector of the current entry
  DWORD  index;    // number of the current entry
  DWORD  lfn_idx;  // first long-name entry of the current entry, or NO_SECT
  bool   origin;   // the path named a directory itself (no entry): sclust
  BYTE   fn[12];   // short name searched or made; fn[11] the NS_ bits
  WCHAR* lfn;      // long name searched or read (_MAX_LFN + 1 units)
};

// ff_volume
FRESULT sync_window(FATFS* fs);
FRESULT move_window(FATFS* fs, DWORD sect);
FRESULT sync_fs(FATFS* fs);
DWORD   clust2sect(const FATFS* fs, DWORD clst);   // 0 when out of range
DWORD   get_fat(FATFS* fs, DWORD clst);            // link, 0 free, FAT_EOC, FAT_BAD, FAT_DISK
FRESULT remove_chain(FATFS* fs, DWORD clst);
DWORD   create_chain(FATFS* fs, DWORD clst);       // new/next cluster, 0 full, FAT_BAD, FAT_DISK
FRESULT chain_error(DWORD link);                   // FR_ for a bad get_fat/create_chain result
DWORD   ld_clust(const FATFS* fs, const BYTE* dir);
void    st_clust(BYTE* dir, DWORD cl);
int     get_ldnumber(const TCHAR** path);            // volume of a drive prefix, -1: none such
FRESULT enter_drive(const TCHAR** path, FATFS** fs);  // registered and granted
FRESULT enter_volume(const TCHAR** path, FATFS** fs, bool write);  // and mounted
void    unmount(FATFS* fs);
FRESULT enter_object(FATFS* fs, WORD id);
FRESULT leave(FATFS* fs, FRESULT res);
FRESULT chk_lock(const Walk* w, int acc);          // acc 0 read, 1 write, 2 remove/rename
bool    enq_lock();
WORD    inc_lock(const Walk* w, bool write);       // lock id, 0 when the table is full
void    dec_lock(WORD lockid);

// ff_name
FRESULT create_name(Walk* w, const TCHAR** path);
BYTE    sum_sfn(const BYTE* dir);
bool    lfn_convertible(const WCHAR* lfn);          // every character in code page 437
UINT    put_lfn(const WCHAR* lfn, TCHAR* out, UINT size);  // length, 0 when too long
UINT    put_name(const BYTE* dir, const WCHAR* lfn, TCHAR* out, UINT size); // long or short
UINT    put_sfn(const BYTE* dir, TCHAR* out);
void    gen_numname(BYTE* dst, const BYTE* src, const WCHAR* lfn, UINT seq);
bool    lfn_matches(const WCHAR* lfn, const BYTE* dir);
bool    lfn_pick(WCHAR* lfn, const BYTE* dir);
void    lfn_fill(const WCHAR* lfn, BYTE* dir, BYTE ord, BYTE sum);

// ff_dir
BYTE*   dir_entry(Walk* w);                        // NULL on a disk error
FRESULT follow_path(Walk* w, const TCHAR* path);
FRESULT dir_register(Walk* w);
void    stamp_entry(BYTE* dir, DWORD tm, bool created);
WCHAR*  lfn_buffer();                              // the call's work buffer
void    lfn_release(WCHAR* buf);

} // namespace fat

#endif
