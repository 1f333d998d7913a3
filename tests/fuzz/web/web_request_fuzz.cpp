// Fuzz target of the request handling: any bytes as the request that the
// front end read, answered by HTTPanswer from the test site's memory files
// (method, path, default page, CGI and POST dispatch, SSI pages, 404).
// Every write must come from the page output buffer and stay inside it, and
// every file opened must be closed again.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "FuzzKernel.h"
#include "WebTestSite.h"
#include "fs.h"
#include "httpserver.h"

namespace {

void Write(void*, const char* data, int length) {
  if (length < 0 || data < g_PageOutBuf || data + length > g_PageOutBuf + WEB_PAGE_OUT) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzWebInit();
  g_Seen.clear();
  size_t n = size < WEB_RQST_SIZE - 1 ? size : WEB_RQST_SIZE - 1;
  memcpy(g_RqstBuf, data, n);
  g_RqstBuf[n] = '\0';
  HTTPanswer(Write, nullptr);
  for (const FsHandle& h : fs_memory) {
    if (h.inUse) abort();
  }
  return 0;
}
