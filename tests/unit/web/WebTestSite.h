// The demonstration hooks of the web server's tests (CGIinit, POSTinit,
// SSIinit) over the test site (tests/web/site): handlers that note the pairs
// they were given, and a few variables.
//
//   GET  /leds.cgi  -> "/LED.shtml"
//   GET  /two.cgi   -> a first handler that declines (NULL), a second that
//                      gives "/plain.html": both see the same pairs
//   POST /lcd.cgi   -> "/LED.shtml"
//   variables: RTOS_ID "Tovrin", OS_DEMO "110", LED "ON", SW0 "--", EMPTY ""
#ifndef WEB_TEST_SITE_H
#define WEB_TEST_SITE_H

#include <string>

// What the handlers saw, one line per call: "path:" and the pairs, each
// " name=value", or " name" for a pair without a value.
extern std::string g_Seen;

// The stored bytes of a file of the test site, as the generator wrote them
// for the SD card (WEB_SITE_TREE).
std::string WebStored(const std::string& path);

#endif
