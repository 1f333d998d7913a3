// The FAT file system library: FAT12, FAT16 and FAT32 volumes on 512-byte
// sectors, long names in code page 437, relative paths.
//
// Configuration (fixed, this system has exactly one):
// - one volume, number 0, on physical drive 0; a path may begin with "0:",
//   and a path without a drive prefix names volume 0;
// - reentrant: every call that works on the volume first takes its sync
//   object through ff_req_grant (the hook waits at most _FS_TIMEOUT ticks;
//   a refusal gives FR_TIMEOUT) and gives it back through ff_rel_grant
//   before it returns. Calls that end in FR_INVALID_DRIVE, FR_NOT_ENABLED or
//   FR_TIMEOUT, and those given an object that is not open
//   (FR_INVALID_OBJECT), return without having taken it;
// - long names of up to _MAX_LFN characters; a call that takes a path (and
//   f_readdir, f_getcwd) borrows one work buffer of _LFN_BUF_SIZE bytes from
//   ff_memalloc for its duration (NULL gives FR_NOT_ENOUGH_CORE);
// - a lock table of _FS_LOCK entries shared by open files and open
//   subdirectories: a file open for writing is open only once, an open
//   entry cannot be removed or renamed (FR_LOCKED);
// - time stamps come from get_fattime (diskio.h);
// - f_mkfs formats the drive.
//
// Every call returns FR_OK (0) or the reason it failed. Names are TCHAR
// (char) text in code page 437; "/" and "\" separate the parts of a path,
// "." and ".." name the directory itself and its parent, and a path that
// does not begin with a separator starts at the current directory.
#ifndef FF_H
#define FF_H

#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef uint8_t  BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;    // 32 bits on the host too
typedef unsigned UINT;
typedef char     TCHAR;
typedef uint16_t WCHAR;    // one UTF-16 unit of a long name

// The volume's sync object: a kernel mutex (native hooks) or a CMSIS-RTOS
// mutex id, which is the same record.
struct SemaDescr;
typedef SemaDescr* _SYNC_t;

constexpr int  _VOLUMES      = 1;
constexpr int  _MAX_LFN      = 255;
constexpr UINT _LFN_BUF_SIZE = (_MAX_LFN + 1) * 2;  // the hooks' work buffer
constexpr int  _FS_LOCK      = 8;
constexpr int  _FS_TIMEOUT   = 1000;                // ticks, in the native hook
constexpr UINT _MAX_SS       = 512;                 // the one sector size

// Results of every call.
enum FRESULT {
  FR_OK = 0,               // succeeded
  FR_DISK_ERR,             // the disk I/O layer reported an error
  FR_INT_ERR,              // inconsistent volume, or a hook refused
  FR_NOT_READY,            // the drive could not be initialised
  FR_NO_FILE,              // no such file
  FR_NO_PATH,              // no such directory on the way
  FR_INVALID_NAME,         // the name cannot be a FAT name
  FR_DENIED,               // refused: read-only, not empty, full directory ...
  FR_EXIST,                // the name exists already
  FR_INVALID_OBJECT,       // the file or directory object is not open
  FR_WRITE_PROTECTED,      // the drive is write-protected
  FR_INVALID_DRIVE,        // a drive prefix other than 0
  FR_NOT_ENABLED,          // no work area registered for the volume
  FR_NO_FILESYSTEM,        // no FAT volume on the drive
  FR_MKFS_ABORTED,         // the drive cannot hold a volume
  FR_TIMEOUT,              // the volume's sync object was not granted in time
  FR_LOCKED,               // refused by the lock table (open entry)
  FR_NOT_ENOUGH_CORE,      // no work buffer, or the caller's buffer too small
  FR_TOO_MANY_OPEN_FILES,  // the lock table is full
  FR_INVALID_PARAMETER     // an argument out of range
};

// Open modes (f_open).
constexpr BYTE FA_READ          = 0x01;
constexpr BYTE FA_OPEN_EXISTING = 0x00;
constexpr BYTE FA_WRITE         = 0x02;
constexpr BYTE FA_CREATE_NEW    = 0x04;
constexpr BYTE FA_CREATE_ALWAYS = 0x08;
constexpr BYTE FA_OPEN_ALWAYS   = 0x10;

// Attributes of a directory entry.
constexpr BYTE AM_RDO = 0x01;  // read-only
constexpr BYTE AM_HID = 0x02;  // hidden
constexpr BYTE AM_SYS = 0x04;  // system
constexpr BYTE AM_VOL = 0x08;  // volume label
constexpr BYTE AM_LFN = 0x0F;  // long-name entry
constexpr BYTE AM_DIR = 0x10;  // directory
constexpr BYTE AM_ARC = 0x20;  // archive

// The work area of a volume, registered by f_mount. The caller owns the
// memory; the library fills it when it mounts the volume.
struct FATFS {
  BYTE    fs_type;    // 0 not mounted, else 12, 16 or 32
  BYTE    drv;        // physical drive
  BYTE    csize;      // sectors per cluster
  BYTE    n_fats;     // number of FATs (1 or 2)
  BYTE    wflag;      // win holds changes not yet written
  BYTE    fsi_flag;   // FAT32: the free-cluster figures changed since sync
  WORD    id;         // mount number, tells stale file objects apart
  WORD    n_rootdir;  // FAT12/16: entries of the root directory
  _SYNC_t sobj;       // the volume's sync object
  DWORD   last_clust; // last cluster allocated, where the next search starts
  DWORD   free_clust; // free clusters, 0xFFFFFFFF when not known
  DWORD   cdir;       // start cluster of the current directory, 0 = root
  DWORD   n_fatent;   // number of FAT entries: clusters + 2
  DWORD   fatsz;      // sectors per FAT
  DWORD   volbase;    // first sector of the volume
  DWORD   fatbase;    // first sector of the first FAT
  DWORD   dirbase;    // FAT12/16: first root sector; FAT32: root cluster
  DWORD   database;   // first sector of cluster 2
  DWORD   fsisect;    // FAT32: the FSInfo sector
  DWORD   winsect;    // sector held in win, 0xFFFFFFFF for none
  alignas(4) BYTE win[_MAX_SS]; // the one sector buffer (FAT, directories, file edges)
};

// An open file. It has no sector buffer of its own (partial sectors go
// through the volume's window), so two fit easily on a task stack.
struct FIL {
  FATFS* fs;       // volume, NULL when not open
  WORD   id;       // the volume's mount number at open
  BYTE   flag;     // FA_READ, FA_WRITE and the library's own state bits
  BYTE   err;      // non-zero after a hard error: every further call fails
  DWORD  fptr;     // read/write position in bytes
  DWORD  fsize;    // size in bytes
  DWORD  sclust;   // first cluster, 0 for an empty file
  DWORD  clust;    // cluster that holds the byte before fptr
  DWORD  dsect;    // sector that holds fptr when fptr is inside a sector
  DWORD  dir_sect; // sector of the file's directory entry
  WORD   dir_ofs;  // byte offset of the entry in that sector
  WORD   lockid;   // lock table entry + 1
};

// An open directory, read entry by entry with f_readdir.
struct DIR {
  FATFS* fs;       // volume, NULL when not open
  WORD   id;       // the volume's mount number at open
  WORD   lockid;   // lock table entry + 1, 0 for the root and the current
                   // directory opened by an empty path
  DWORD  sclust;   // first cluster of the directory, 0 = root
  DWORD  clust;    // cluster of the current entry
  DWORD  sect;     // sector of the current entry, 0 at the end
  DWORD  index;    // number of the current entry
};

// What f_stat and f_readdir tell about an entry. The caller sets lfname and
// lfsize for the long name (lfname NULL: no long name wanted); the long name
// is empty when the entry has none, when it does not fit in lfsize
// characters with its NUL, or when it has characters outside code page 437.
struct FILINFO {
  DWORD  fsize;    // size in bytes
  WORD   fdate;    // last write: bits 15-9 year - 1980, 8-5 month, 4-0 day
  WORD   ftime;    // last write: bits 15-11 hour, 10-5 minute, 4-0 seconds / 2
  BYTE   fattrib;  // AM_ attributes
  TCHAR  fname[13]; // short name as "NAME.EXT", in the case the entry records
  TCHAR* lfname;   // the caller's buffer for the long name
  UINT   lfsize;   // its size in characters
};

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_close(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_closedir(DIR* dp);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_chmod(const TCHAR* path, BYTE value, BYTE mask);
FRESULT f_chdir(const TCHAR* path);
FRESULT f_getcwd(TCHAR* buff, UINT len);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_mkfs(const TCHAR* path, BYTE sfd, UINT au);

// Hooks the program supplies (the storage adaptation). Results are 1 for
// success and 0 for failure.
int   ff_cre_syncobj(BYTE vol, _SYNC_t* sobj); // f_mount registers a work area
int   ff_del_syncobj(_SYNC_t sobj);            // f_mount drops one
int   ff_req_grant(_SYNC_t sobj);              // at the start of a call
void  ff_rel_grant(_SYNC_t sobj);              // at its end
void* ff_memalloc(UINT msize);                 // the call's work buffer
void  ff_memfree(void* mblock);

} // extern "C"

#endif
