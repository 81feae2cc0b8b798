// Prints one of the shell's own pages as the client makes it, for the
// browser tests:
//   corvander_local_page stopped LANGUAGE START_ADDRESS
//   corvander_local_page offline|not-secure LANGUAGE FAILED_ADDRESS ENGINE_ERROR START_ADDRESS

#include <cstdio>
#include <string>
#include <string_view>

#include "local_pages.h"

int main(int argc, char** argv) {
  const std::string_view kind = argc > 1 ? argv[1] : "";
  std::string page;
  if (kind == "stopped" && argc == 4) {
    page = corvander::stopped_page(argv[2], argv[3]);
  } else if ((kind == "offline" || kind == "not-secure") && argc == 6) {
    page = corvander::load_failed_page(
        kind == "offline" ? corvander::LoadFailurePage::offline : corvander::LoadFailurePage::not_secure, argv[2],
        argv[3], argv[4], argv[5]);
  } else {
    std::fprintf(stderr, "usage: %s stopped LANGUAGE START | offline|not-secure LANGUAGE FAILED ERROR START\n",
                 argv[0]);
    return 2;
  }
  std::fwrite(page.data(), 1, page.size(), stdout);
  return 0;
}
