/* Any image viewer timed from outside, the same way for each: the time
 * from starting it to its window showing a picture, and from each key
 * (xdotool, its own start-up counted) to the window's picture changing,
 * by polling one row of the window's pixels (XGetImage) every 0.2 ms.
 *
 *   viewer_latency CLASS KEY COUNT COMMAND [ARGUMENTS...]
 *
 * CLASS is the window's class, KEY the xdotool key name that shows the
 * next picture; the pictures must alternate so that each key changes the
 * row. Prints the start-up time and the median, 90th percentile and most
 * of the key times, in milliseconds. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static Window find_class(Display* d, Window w, const char* wanted) {
  XClassHint hint;
  if (XGetClassHint(d, w, &hint)) {
    const int match = hint.res_class && strcmp(hint.res_class, wanted) == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    XWindowAttributes a;
    if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
  }
  Window root, parent, *children = NULL;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n))
    for (unsigned i = 0; i < n && !found; ++i) found = find_class(d, children[i], wanted);
  if (children) XFree(children);
  return found;
}

/* A digest of the window's middle row; 0 when it is all black. */
static unsigned long row_digest(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.width < 1 || a.height < 1) return 0;
  XImage* image = XGetImage(d, w, 0, a.height / 2, (unsigned)a.width, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  unsigned long digest = 0, lit = 0;
  for (int x = 0; x < a.width; ++x) {
    const unsigned long p = XGetPixel(image, x, 0) & 0xFFFFFF;
    lit |= p;
    digest = digest * 1000003u + p;
  }
  XDestroyImage(image);
  return lit ? digest : 0;
}

/* Windows come and go while the tree is walked: their errors are no one's. */
static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: viewer_latency CLASS KEY COUNT COMMAND [ARGUMENTS...]\n");
    return 2;
  }
  const char* wanted = argv[1];
  const char* key = argv[2];
  const int count = atoi(argv[3]);
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  XSetErrorHandler(ignore_errors);
  const double started = now_ms();
  const pid_t viewer = fork();
  if (viewer == 0) {
    execvp(argv[4], argv + 4);
    _exit(127);
  }
  Window w = 0;
  unsigned long shown = 0;
  while (now_ms() - started < 20000 && !(w && (shown = row_digest(d, w)))) {
    if (!w) w = find_class(d, DefaultRootWindow(d), wanted);
    usleep(200);
  }
  if (!shown) {
    fprintf(stderr, "no window of class %s\n", wanted);
    kill(viewer, SIGTERM);
    return 1;
  }
  const double first = now_ms() - started;
  char command[256];
  snprintf(command, sizeof command, "xdotool windowfocus --sync %lu", (unsigned long)w);
  if (system(command) != 0) return 1;
  usleep(300000);
  shown = row_digest(d, w);
  double* times = calloc((size_t)count, sizeof *times);
  int measured = 0;
  for (int k = 0; k < count; ++k) {
    snprintf(command, sizeof command, "xdotool key --delay 0 %s", key);
    const double sent = now_ms();
    if (system(command) != 0) break;
    unsigned long now = shown;
    while ((now = row_digest(d, w)) == shown && now_ms() - sent < 5000) usleep(200);
    if (now == shown) break;
    times[measured++] = now_ms() - sent;
    shown = now;
    usleep(50000);
  }
  kill(viewer, SIGTERM);
  waitpid(viewer, NULL, 0);
  if (measured == 0) return 1;
  qsort(times, (size_t)measured, sizeof *times, compare);
  printf(
      "start-up to picture %.1f ms; key to picture (%d keys) median %.1f ms, 90%% %.1f ms, most %.1f ms\n",
      first, measured, times[measured / 2], times[measured * 9 / 10], times[measured - 1]);
  return 0;
}
