// Fuzz target of the SSI expansion: the input is a page (echo, exec with the
// task list page, include of the test site's files, if/elif/else/endif and
// their expressions) expanded into an output block whose size the first two
// bytes choose (1 to 16384), allocated to that size exactly, so that any
// write beyond it is a finding. The result must be the length up to the NUL.
// The page is also given to SSIevalExpr on its own.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "FuzzKernel.h"
#include "WebServer.h"
#include "fs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzWebInit();
  if (size < 2) return 0;
  int outSize = 1 + ((data[0] | data[1] << 8) % WEB_PAGE_OUT);
  std::vector<char> page(data + 2, data + size);
  page.push_back('\0');
  std::vector<char> out(static_cast<size_t>(outSize));
  int n = SSIexpand(out.data(), outSize, page.data());
  if (n < 0 || n >= outSize || out[static_cast<size_t>(n)] != '\0') abort();
  int r = SSIevalExpr(page.data());
  if (r < -1 || r > 1) abort();
  for (const FsHandle& h : fs_memory) {
    if (h.inUse) abort();
  }
  return 0;
}
