/* Prints "<CLOCK_MONOTONIC seconds> <window id>" for every top-level window
   that is mapped on the display, as the X server reports it (MapNotify on
   the root window), until killed. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <time.h>

int main(void) {
  Display *display = XOpenDisplay(NULL);
  if (!display) return 1;
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify || event.xmap.override_redirect) continue;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    printf("%lld.%09ld %lu\n", (long long)now.tv_sec, now.tv_nsec, (unsigned long)event.xmap.window);
    fflush(stdout);
  }
}
