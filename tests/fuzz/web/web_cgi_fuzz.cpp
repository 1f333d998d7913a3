// Fuzz target of the CGI and POST parsing: the first byte chooses CGIparse
// of the text, CGIprocess of it as a GET path, or POSTprocess of it as what
// follows a POST's path, over the test site's handlers. The text lies in a
// heap block of its own size, so a read or write past its NUL is a finding;
// the pairs must lie inside it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "FuzzKernel.h"
#include "WebServer.h"
#include "WebTestSite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzWebInit();
  g_Seen.clear();
  if (size == 0) return 0;
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');
  char* begin = text.data();
  char* end = begin + text.size();
  switch (data[0] % 3) {
    case 0: {
      int n = CGIparse(begin);
      if (n < 0 || n > WEB_MAX_PAIRS) abort();
      for (int i = 0; i < n; ++i) {
        if (g_CGIparam[i] < begin || g_CGIparam[i] >= end) abort();
        if (g_CGIvalue[i] != nullptr && (g_CGIvalue[i] < begin || g_CGIvalue[i] >= end)) abort();
      }
      break;
    }
    case 1:
      CGIprocess(begin);
      break;
    default: {
      char path[] = "/lcd.cgi";
      POSTprocess(path, begin);
      break;
    }
  }
  return 0;
}
