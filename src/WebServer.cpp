// The page engine's registry: SSI variables, CGI and POST handlers and
// updaters, and the dispatch of a GET query or a POST body to the handlers
// of its path, split into name=value pairs and URL-decoded in place.
//
// Pairs point into g_RqstBuf and live as long as the request being served.
// Decoding never reads past a string: a "%" is an escape only when two
// characters follow it; otherwise it is copied as it is.
#include "WebServer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if OS_CMSIS_RTOS
#include "cmsis_os.h"
#endif

SSIvar     g_MyVars[WEB_MAX_VARS];
CGIspec    g_CGIspec[WEB_MAX_CGI];
CGIspec    g_POSTspec[WEB_MAX_POST];
SSIupdater g_SSIupdateFct[WEB_MAX_UPDATES];
int32_t    g_nCGIspec, g_nPOSTspec, g_nSSIupd;
char*      g_CGIparam[WEB_MAX_PAIRS];
char*      g_CGIvalue[WEB_MAX_PAIRS];

namespace {

// Copies text into a 32-byte field, cut at 31 characters.
void CopyField(char* field, const char* text) {
  int n = 0;
  for (; text != nullptr && n < WEB_NAME_SIZE - 1 && text[n] != '\0'; ++n) field[n] = text[n];
  field[n] = '\0';
}

void Say(const char* text) {
  WEBprintLock();
  puts(text);
  WEBprintUnlock();
}

int AddBinding(CGIspec* table, int32_t* count, int size, const char* path, CGIhandler handler,
               const char* full) {
  if (*count >= size) {
    Say(full);
    return -1;
  }
  table[*count] = {path, handler};
  return (*count)++;
}

// URL decoding in place: "+" is a space; "%" and the two characters behind
// it are one byte, their value in base 16 as the standard library's
// conversion reads it (so "%zz" gives the byte 0, which ends the text). A "%"
// with fewer than two characters behind it is copied as it is.
void Decode(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if (*in == '+') {
      *out++ = ' ';
    } else if (*in == '%' && in[1] != '\0' && in[2] != '\0') {
      const char hex[3] = {in[1], in[2], '\0'};
      *out++ = static_cast<char>(strtol(hex, nullptr, 16) & 0xFF);
      in += 2;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
}

// Offers the pairs of text to every binding of path, parsing them once, at
// the first binding that matches; the first page named wins.
const char* Dispatch(const CGIspec* table, int32_t count, const char* path, char* text) {
  int pairs = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (strcmp(table[i].Path, path) != 0) continue;
    if (pairs < 0) pairs = CGIparse(text);
    const char* page = table[i].Handler(pairs, g_CGIparam, g_CGIvalue);
    if (page != nullptr) return page;
  }
  return nullptr;
}

} // namespace

void WEBprintLock(void) {
#if OS_CMSIS_RTOS
  osMutexWait(G_OSmutex, osWaitForever);
#else
  Tovrin(OPER_MTX_LOCK, G_OSmutex, -1);
#endif
}

void WEBprintUnlock(void) {
#if OS_CMSIS_RTOS
  osMutexRelease(G_OSmutex);
#else
  Tovrin(OPER_MTX_UNLOCK, G_OSmutex, 0);
#endif
}

int WebServerInit(void) {
  g_nCGIspec = g_nPOSTspec = g_nSSIupd = 0;
  for (SSIvar& v : g_MyVars) v.Name[0] = '\0';
  SSInewVar("WebPageRTOS", nullptr, WebPageRTOS);
  SSInewVar("UP_TIME", "00:00:00", nullptr);
  CGIinit();
  POSTinit();
  SSIinit();
  return 0;
}

int SSInewVar(const char* name, const char* value, SSIcommand command) {
  char cut[WEB_NAME_SIZE];
  CopyField(cut, name);
  SSIvar* slot = nullptr;
  for (SSIvar& v : g_MyVars) {
    if (v.Name[0] != '\0' && strcmp(v.Name, cut) == 0) {
      slot = &v;
      break;
    }
  }
  for (int i = 0; slot == nullptr && i < WEB_MAX_VARS; ++i) {
    if (g_MyVars[i].Name[0] == '\0') slot = &g_MyVars[i];
  }
  if (slot == nullptr) {
    Say("Too many variables");
    return -1;
  }
  memcpy(slot->Name, cut, sizeof cut);
  CopyField(slot->Value, value);
  slot->Command = command;
  return 0;
}

SSIvar* SSIfindVar(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  if (*name == '$') ++name;
  size_t length = strlen(name);
  if (*name == '{') {
    // The braces must close the name: "{", "${" and "{NAME" name nothing.
    if (length < 2 || name[length - 1] != '}') return nullptr;
    ++name;
    length -= 2;
  }
  if (length == 0 || length >= WEB_NAME_SIZE) return nullptr;
  for (SSIvar& v : g_MyVars) {
    if (strlen(v.Name) == length && strncmp(v.Name, name, length) == 0) return &v;
  }
  return nullptr;
}

char* SSIgetVar(const char* name) {
  SSIvar* v = SSIfindVar(name);
  return v ? v->Value : nullptr;
}

int CGInewHandler(const char* path, CGIhandler handler) {
  return AddBinding(g_CGIspec, &g_nCGIspec, WEB_MAX_CGI, path, handler, "Too many CGI attached");
}

int POSTnewHandler(const char* path, CGIhandler handler) {
  return AddBinding(g_POSTspec, &g_nPOSTspec, WEB_MAX_POST, path, handler, "Too many POST attached");
}

int SSInewUpdate(SSIupdater updater) {
  if (g_nSSIupd >= WEB_MAX_UPDATES) {
    printf("Too many SSI variable updaters");
    return -1;
  }
  g_SSIupdateFct[g_nSSIupd++] = updater;
  return 0;
}

int SSIvarUpdate(void) {
  char* upTime = SSIgetVar("UP_TIME");
  if (upTime != nullptr) {
    unsigned s = (G_OStimCnt / WEB_TICK_HZ) % 360000u;
    snprintf(upTime, WEB_NAME_SIZE, "%02u:%02u:%02u", s / 3600, (s % 3600) / 60, s % 60);
  }
  for (int32_t i = 0; i < g_nSSIupd; ++i) g_SSIupdateFct[i]();
  return 0;
}

const char* CGIprocess(char* path) {
  if (g_nCGIspec == 0) return nullptr;
  char* space = strchr(path, ' ');
  if (space != nullptr) *space = '\0';
  char* query = strchr(path, '?');
  if (query != nullptr) *query = '\0';
  const char* page = Dispatch(g_CGIspec, g_nCGIspec, path, query ? query + 1 : nullptr);
  if (page != nullptr) return page;
  if (query != nullptr) *query = '?';
  if (space != nullptr) *space = ' ';
  return nullptr;
}

const char* POSTprocess(char* path, char* rest) {
  static const char kLength[] = "Content-Length:";
  if (g_nPOSTspec == 0) return nullptr;
  char* at = strstr(rest, kLength);
  if (at == nullptr) return nullptr;
  long length = strtol(at + sizeof kLength - 1, nullptr, 10);

  // The header lines behind Content-Length are joined into one line, up to
  // the first line of nothing but blanks; the body follows it.
  char* p = strchr(at, '\n');
  p = p ? p + 1 : at + strlen(at);
  bool content = false;
  for (; *p != '\0'; ++p) {
    if (*p == '\n') {
      if (!content) {
        ++p;
        break;
      }
      *p = ' ';
      content = false;
    } else if (*p != ' ' && *p != '\t' && *p != '\r') {
      content = true;
    }
  }
  while (*p == '\n' || *p == '\r' || *p == '\t' || *p == ' ') ++p;

  // The body is what was received of it: a length below 0 gives none, one
  // beyond the received text gives what came.
  size_t received = strlen(p);
  if (length < 0) length = 0;
  if (static_cast<size_t>(length) < received) p[length] = '\0';
  return Dispatch(g_POSTspec, g_nPOSTspec, path, p);
}

int CGIparse(char* text) {
  if (text == nullptr || *text == '\0') return 0;
  int n = 0;
  char* pair = text;
  while (n < WEB_MAX_PAIRS && pair != nullptr) {
    g_CGIparam[n] = pair;
    char* amp = strchr(pair, '&');
    char* next = nullptr;
    if (amp != nullptr) {
      *amp = '\0';
      next = amp + 1;
    } else {
      char* space = strchr(pair, ' ');
      if (space != nullptr) *space = '\0';
    }
    char* eq = strchr(pair, '=');
    if (eq != nullptr) *eq = '\0';
    g_CGIvalue[n] = eq ? eq + 1 : nullptr;
    ++n;
    pair = next;
  }
  for (int i = 0; i < n; ++i) {
    if (g_CGIvalue[i] != nullptr) Decode(g_CGIvalue[i]);
    Decode(g_CGIparam[i]);
  }
  return n;
}
