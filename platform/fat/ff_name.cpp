// Names: code page 437 against the UTF-16 of long names, one part of a path
// turned into the long name and the short name it is stored under, the
// numbered short names ("NAME~1.EXT") and the long-name entries' pieces.
#include <string.h>

#include "ff_internal.h"

namespace fat {

namespace {

// Unicode of the code page 437 characters 0x80 to 0xFF.
constexpr WCHAR k_Cp437[128] = {
  0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
  0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
  0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
  0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
  0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
  0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
  0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
  0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
  0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
  0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
  0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
  0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
  0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
  0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
  0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
  0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Where the 13 characters of a long-name entry lie.
constexpr BYTE k_LfnOfs[LFN_CHARS] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

WCHAR oem2uni(BYTE c) {
  return c < 0x80 ? c : k_Cp437[c - 0x80];
}

// The code page 437 character of a Unicode one, 0 when it has none.
BYTE uni2oem(WCHAR w) {
  if (w < 0x80) return BYTE(w);
  for (UINT i = 0; i < 128; i++) {
    if (k_Cp437[i] == w) return BYTE(0x80 + i);
  }
  return 0;
}

bool is_sep(TCHAR c) {
  return c == '/' || c == '\\';
}

// Upper case of the letters code page 437 can hold (Latin-1, the Greek
// letters, f with hook); names compare without case.
WCHAR wtoupper(WCHAR c) {
  if (c >= 'a' && c <= 'z') return WCHAR(c - 0x20);
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return WCHAR(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c == 0xB5) return 0x39C;
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return WCHAR(c - 0x20);
  if (c == 0x192) return 0x191;
  return c;
}

} // namespace

FRESULT create_name(Walk* w, const TCHAR** path) {
  WCHAR* lfn = w->lfn;
  const TCHAR* p = *path;
  UINT di = 0;
  for (;;) {
    const BYTE c = BYTE(*p);
    if (c < ' ' || is_sep(TCHAR(c))) break;
    p++;
    if (di >= _MAX_LFN || (c < 0x80 && strchr("\"*:<>?|\x7F", c))) return FR_INVALID_NAME;
    lfn[di++] = oem2uni(c);
  }
  while (is_sep(*p)) p++;
  *path = p;
  BYTE ns = BYTE(*p) < ' ' ? NS_LAST : 0;
  BYTE* fn = w->fn;
  memset(fn, ' ', 11);
  if ((di == 1 && lfn[0] == '.') || (di == 2 && lfn[0] == '.' && lfn[1] == '.')) {
    lfn[di] = 0;
    fn[0] = '.';
    if (di == 2) fn[1] = '.';
    fn[11] = ns | NS_DOT;
    return FR_OK;
  }
  while (di && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) di--;
  if (!di) return FR_INVALID_NAME;
  lfn[di] = 0;

  UINT si = 0;
  while (lfn[si] == ' ' || lfn[si] == '.') si++;
  if (si) ns |= NS_LOSS | NS_LFN;
  UINT dot = di;  // the extension's dot, di when there is none
  for (UINT k = di; k > si; k--) {
    if (lfn[k - 1] == '.') {
      dot = k - 1;
      break;
    }
  }
  BYTE cs = 0;  // case seen: 1 upper body, 2 lower body, 4 upper ext, 8 lower ext
  UINT i = 0, limit = 8;
  for (UINT k = si; k < di; k++) {
    WCHAR wc = lfn[k];
    if (k == dot) {
      i = 8;
      limit = 11;
      continue;
    }
    if (wc == ' ' || wc == '.') {
      ns |= NS_LOSS | NS_LFN;
      continue;
    }
    if (i >= limit) {
      ns |= NS_LOSS | NS_LFN;
      if (limit == 11) break;
      if (dot == di) break;
      k = dot - 1;
      continue;
    }
    const BYTE ext = limit == 11 ? 4 : 1;
    BYTE c;
    if (wc < 0x80) {
      c = BYTE(wc);
      if (strchr("+,;=[]", c)) {
        c = '_';
        ns |= NS_LOSS | NS_LFN;
      } else if (c >= 'a' && c <= 'z') {
        c = BYTE(c - 0x20);
        cs |= BYTE(ext << 1);
      } else if (c >= 'A' && c <= 'Z') {
        cs |= ext;
      }
    } else {
      const WCHAR up = wtoupper(wc);
      c = uni2oem(up);
      if (!c) {
        c = '_';
        ns |= NS_LOSS | NS_LFN;
      } else if (up != wc) {
        ns |= NS_LFN;  // the short name can record the case of ASCII only
      }
    }
    if (i == 0 && c == DDEM) c = 0x05;
    fn[i++] = c;
  }
  if (fn[0] == ' ') ns |= NS_LOSS | NS_LFN;
  if ((cs & 3) == 3 || (cs & 12) == 12) ns |= NS_LFN;
  if (!(ns & NS_LFN)) {
    if (cs & 2) ns |= NS_BODY;
    if (cs & 8) ns |= NS_EXT;
  }
  fn[11] = ns;
  return FR_OK;
}

BYTE sum_sfn(const BYTE* dir) {
  BYTE sum = 0;
  for (UINT i = 0; i < 11; i++) sum = BYTE(((sum & 1) << 7) + (sum >> 1) + dir[i]);
  return sum;
}

UINT put_sfn(const BYTE* dir, TCHAR* out) {
  UINT j = 0;
  const BYTE nt = dir[DIR_NTres];
  for (UINT i = 0; i < 11; i++) {
    BYTE c = dir[i];
    if (c == ' ') continue;
    if (i == 8) out[j++] = '.';
    if (i == 0 && c == 0x05) c = DDEM;
    if (c >= 'A' && c <= 'Z' && (nt & (i >= 8 ? NT_LOWER_EXT : NT_LOWER_BODY))) c = BYTE(c + 0x20);
    out[j++] = TCHAR(c);
  }
  out[j] = 0;
  return j;
}

bool lfn_convertible(const WCHAR* lfn) {
  for (; *lfn; lfn++) {
    if (!uni2oem(*lfn)) return false;
  }
  return true;
}

UINT put_lfn(const WCHAR* lfn, TCHAR* out, UINT size) {
  UINT j = 0;
  for (; lfn[j]; j++) {
    if (j + 1 >= size) return 0;
    out[j] = TCHAR(uni2oem(lfn[j]));
  }
  out[j] = 0;
  return j;
}

UINT put_name(const BYTE* dir, const WCHAR* lfn, TCHAR* out, UINT size) {
  if (lfn[0] && lfn_convertible(lfn)) return put_lfn(lfn, out, size);
  TCHAR sfn[13];
  const UINT n = put_sfn(dir, sfn);
  if (n + 1 > size) return 0;
  memcpy(out, sfn, n + 1);
  return n;
}

void gen_numname(BYTE* dst, const BYTE* src, const WCHAR* lfn, UINT seq) {
  memcpy(dst, src, 11);
  DWORD n = seq;
  if (seq > 4) {
    // Beyond the first few, a number from the long name keeps the tries
    // short in a directory full of similar names.
    DWORD h = seq;
    for (const WCHAR* p = lfn; *p; p++) h = h * 31 + *p;
    n = 5 + h % 999990;
  }
  BYTE tail[8];
  UINT t = 7;
  do {
    tail[t--] = BYTE('0' + n % 10);
    n /= 10;
  } while (n);
  tail[t] = '~';
  UINT j = 0;
  while (j < t && dst[j] != ' ') j++;
  for (UINT k = t; k < 8; k++) dst[j++] = tail[k];
  while (j < 8) dst[j++] = ' ';
}

bool lfn_matches(const WCHAR* lfn, const BYTE* dir) {
  UINT i = ((dir[LDIR_Ord] & 0x3F) - 1u) * LFN_CHARS;
  if (i >= _MAX_LFN) return false;
  for (UINT k = 0; k < LFN_CHARS; k++) {
    const WCHAR wc = ld_word(dir + k_LfnOfs[k]);
    if (wc == 0) return lfn[i] == 0;
    if (i >= _MAX_LFN || wtoupper(wc) != wtoupper(lfn[i])) return false;
    i++;
  }
  return !(dir[LDIR_Ord] & LLEF) || lfn[i] == 0;
}

bool lfn_pick(WCHAR* lfn, const BYTE* dir) {
  UINT i = ((dir[LDIR_Ord] & 0x3F) - 1u) * LFN_CHARS;
  if (i >= _MAX_LFN) return false;
  for (UINT k = 0; k < LFN_CHARS; k++) {
    const WCHAR wc = ld_word(dir + k_LfnOfs[k]);
    if (wc == 0) {
      lfn[i] = 0;
      return true;
    }
    if (i >= _MAX_LFN) return false;
    lfn[i++] = wc;
  }
  if (dir[LDIR_Ord] & LLEF) lfn[i] = 0;
  return true;
}

void lfn_fill(const WCHAR* lfn, BYTE* dir, BYTE ord, BYTE sum) {
  memset(dir, 0, SZ_DIRE);
  dir[LDIR_Attr] = AM_LFN;
  dir[LDIR_Chksum] = sum;
  UINT i = (ord & 0x3Fu) - 1u;
  i *= LFN_CHARS;
  WCHAR wc = 1;
  for (UINT k = 0; k < LFN_CHARS; k++) {
    if (wc != 0xFFFF) wc = lfn[i++];  // the name, its 0, then 0xFFFF
    st_word(dir + k_LfnOfs[k], wc);
    if (wc == 0) wc = 0xFFFF;
  }
  dir[LDIR_Ord] = ord;
}

} // namespace fat
