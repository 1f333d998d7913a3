/*
 * Registers handlers and variables with the web server and records what each handler receives: the
 * handlers pass their pairs to Note, which appends one line to g_Seen and hands back the page to
 * answer with. The record grows until a test clears it.
 */
#include "WebTestSite.h"

#include <fstream>
#include <sstream>

#include "WebServer.h"

std::string g_Seen;

namespace {

const char* Note(const char* path, int count, char* names[], char* values[], const char* page) {
  g_Seen += path;
  g_Seen += ":";
  for (int i = 0; i < count; ++i) {
    g_Seen += " ";
    g_Seen += names[i];
    // A null value leaves out the "=", so " b" in the record differs from " b=" for an empty
    // value.
    if (values[i] != nullptr) g_Seen += std::string("=") + values[i];
  }
  g_Seen += "\n";
  return page;
}

} // namespace

std::string WebStored(const std::string& path) {
  std::ifstream in(std::string(WEB_SITE_TREE) + path, std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened yields an empty string, not an error.
  text << in.rdbuf();
  return text.str();
}

void CGIinit(void) {
  CGInewHandler("/leds.cgi", [](int n, char* names[], char* values[]) {
    return Note("leds", n, names, values, "/LED.shtml");
  });
  CGInewHandler("/two.cgi", [](int n, char* names[], char* values[]) {
    return Note("two-first", n, names, values, nullptr);
  });
  CGInewHandler("/two.cgi", [](int n, char* names[], char* values[]) {
    return Note("two-second", n, names, values, "/plain.html");
  });
}

void POSTinit(void) {
  POSTnewHandler("/lcd.cgi", [](int n, char* names[], char* values[]) {
    return Note("lcd", n, names, values, "/LED.shtml");
  });
}

void SSIinit(void) {
  SSInewVar("RTOS_ID", "Tovrin", nullptr);
  SSInewVar("OS_DEMO", "110", nullptr);
  SSInewVar("LED", "ON", nullptr);
  SSInewVar("SW0", "--", nullptr);
  SSInewVar("EMPTY", nullptr, nullptr);
}
