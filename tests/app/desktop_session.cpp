/*
 * Test helpers for driving the program under a real X server. They start it as a child process,
 * optionally as another user with a chosen locale, then reap it by pid through WaitForExit or
 * Stop. Windows are found by exact title through xdotool, and clicks and keys are sent through
 * xdotool too. Pixels are read and close requests sent over short-lived X connections from
 * OpenDisplay. MapWatcher instead keeps one connection open and only sees windows mapped after it
 * was constructed, so it must be made before the action that opens the window.
 */
#include "desktop_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

// Read by EnvironmentWithLocale, which copies the current environment entry by entry.
extern char** environ;

namespace apptest {

namespace {

// Anchors the title and escapes each regex metacharacter so that xdotool's --name matches the
// whole title only; "a.b" becomes "^a\.b$".
std::string RegexOf(const std::string& text) {
  std::string pattern = "^";
  for (char c : text) {
    if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

// Reads _NET_WM_NAME as UTF8_STRING, up to 1024 32-bit units; the name is empty when the property
// is absent. data is freed whether or not the call succeeded.
std::string NameOf(Display* display, Window window) {
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    name.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return name;
}

// A new network namespace starts with its loopback interface down; this reads its flags and adds
// UP and RUNNING. False if the socket or either ioctl fails.
bool BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

// Fifty attempts 20 ms apart: about one second before giving up with null.
Display* OpenDisplay() {
  // An X server that resets after its last client refuses connections for a moment.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (Display* display = XOpenDisplay(nullptr)) return display;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

// Installed around XGetImage so that an X error is dropped instead of reaching the default
// handler, which ends the process.
int IgnoreError(Display* /*display*/, XErrorEvent* /*error*/) {
  return 0;
}

// Single-quoted for the shell.
std::string Quoted(const std::string& text) {
  // Each quote becomes '\'' (close, escaped quote, reopen): it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs xdotool with arguments; a hung call is ended rather than waited for.
bool Xdotool(const std::string& arguments) {
  // timeout ends xdotool after 20 seconds; output is discarded and only exit status 0 counts as
  // success.
  return std::system(("timeout 20 xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

bool Focus(unsigned long window) {
  // Without a window manager the focus is set directly, and waited for until the X server has
  // given it; the toolkit reads the focus change before the keys that follow it.
  const bool focused = Xdotool("windowfocus --sync " + std::to_string(window));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return focused;
}

}  // namespace

bool HaveXdotool() {
  return std::system("xdotool version >/dev/null 2>&1") == 0;
}

// x and y are relative to the window; the pointer moves there, then button 1 clicks.
bool ClickAt(unsigned long window, int x, int y) {
  return Xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
                 std::to_string(y) + " click 1");
}

bool TypeInto(unsigned long window, const std::string& text) {
  // The -- keeps a text starting with a dash from being read as an option; keys go 20 ms apart.
  return Focus(window) && Xdotool("type --delay 20 -- " + Quoted(text));
}

bool PressKey(unsigned long window, const std::string& key) {
  return Focus(window) && Xdotool("key " + Quoted(key));
}

// Each check is a single search (timeout zero) plus FindWindow's 50 ms pause. A window already
// gone returns true at once; the deadline is tested only while it is still found.
bool WaitUntilGone(const std::string& title, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (FindWindow(title, std::chrono::milliseconds(0)) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Each flag says whether its step worked. Making / recursively private stops mounts made
// afterwards from spreading out of the new mount namespace.
void Isolate(bool* privateNetwork, bool* privateMounts) {
  *privateNetwork = unshare(CLONE_NEWNET) == 0 && BringLoopbackUp();
  *privateMounts = unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// In a child after fork: its standard output and error go to the log file.
static void SendOutputTo(const std::string& logFile) {
  // The log is truncated; if it cannot be opened, the child keeps the parent's output.
  const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (log >= 0) {
    dup2(log, 1);
    dup2(log, 2);
  }
}

pid_t Launch(const std::string& program, const std::string& cwd, const std::string& logFile) {
  return Launch(program, {}, cwd, logFile);
}

pid_t Launch(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& cwd, const std::string& logFile) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> words = {program};
  // argv[0] is the program path itself, followed by the arguments.
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Returns -1 when fork fails; the child exits 126 when cwd cannot be entered and 127 when exec
  // fails.
  const pid_t pid = fork();
  if (pid == 0) {
    SendOutputTo(logFile);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

pid_t LaunchAs(const std::string& program, const std::string& cwd, const std::string& logFile,
               uid_t uid, gid_t gid, const std::vector<std::string>& environment) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> entries = environment;
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    SendOutputTo(logFile);
    // Groups, then gid, then uid: once the uid is dropped, groups and gid can no longer be
    // changed. This is skipped when already running as that user; failure exits 125.
    if ((uid != getuid() || gid != getgid()) &&
        (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
      _exit(125);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // The child gets only the given environment, not the parent's.
    execve(path.c_str(), argv, envp.data());
    _exit(127);
  }
  return pid;
}

// Removes every LC_*, LANG and LANGUAGE entry, then sets LC_ALL and LANG to locale, so no
// inherited setting overrides it.
std::vector<std::string> EnvironmentWithLocale(const std::string& locale) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (entry.rfind("LC_", 0) == 0 || entry.rfind("LANG=", 0) == 0 ||
        entry.rfind("LANGUAGE=", 0) == 0) {
      continue;
    }
    environment.push_back(entry);
  }
  environment.push_back("LC_ALL=" + locale);
  environment.push_back("LANG=" + locale);
  return environment;
}

bool EnsureUtf8Locale(const std::string& language) {
  // Asked of new processes: this one keeps the locale archive as it first read it.
  const std::string listed =
      "locale -a 2>/dev/null | grep -qix " + Quoted(language + ".utf-\\?8");
  if (std::system(listed.c_str()) == 0) return true;
  // Only root can generate a missing locale; otherwise the answer is no.
  if (geteuid() != 0) return false;
  const std::string generate =
      "localedef -i " + Quoted(language) + " -f UTF-8 " + Quoted(language + ".UTF-8") + " >/dev/null 2>&1";
  if (std::system(generate.c_str()) != 0) return false;
  return std::system(listed.c_str()) == 0;
}

// Returns the exit code, or 128 plus the signal as shells report it (SIGKILL, 9, gives 137).
// Returns nullopt on timeout or when waitpid fails, for instance for a child already reaped.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    }
    if (done < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A child that has already ended is reaped by the first waitpid; only a running one is killed and
// then waited for.
void Stop(pid_t pid) {
  if (pid <= 0) return;
  if (waitpid(pid, nullptr, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// Polls every 50 ms until the deadline, with at least one search even at timeout zero. Returns the
// first nonzero visible match other than except, or 0. All output is read before pclose.
unsigned long FindWindow(const std::string& title, std::chrono::milliseconds timeout,
                         unsigned long except) {
  const std::string command = "xdotool search --onlyvisible --name '" + RegexOf(title) + "' 2>/dev/null";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (FILE* pipe = popen(command.c_str(), "r")) {
      unsigned long id = 0;
      unsigned long found = 0;
      while (std::fscanf(pipe, "%lu", &id) == 1) {
        if (id != 0 && id != except && found == 0) found = id;
      }
      pclose(pipe);
      if (found != 0) return found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return 0;
}

// Returns the colour as 0xRRGGBB. Each channel is scaled from its mask's width to 0–255: with mask
// 0xF800, top is 31, so a field value of 31 gives 255.
std::optional<uint32_t> PixelAt(unsigned long window, int x, int y) {
  Display* display = OpenDisplay();
  if (display == nullptr) return std::nullopt;
  std::optional<uint32_t> colour;
  // A window that is gone or not on the screen is an error, which must not end the test.
  const XErrorHandler previous = XSetErrorHandler(IgnoreError);
  if (XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
    const unsigned long pixel = XGetPixel(image, 0, 0);
    const auto channel = [pixel](unsigned long mask) -> uint32_t {
      if (mask == 0) return 0;
      int shift = 0;
      while (((mask >> shift) & 1) == 0) ++shift;
      const unsigned long top = mask >> shift;
      return static_cast<uint32_t>(((pixel & mask) >> shift) * 255 / top);
    };
    colour = channel(image->red_mask) << 16 | channel(image->green_mask) << 8 |
             channel(image->blue_mask);
    XDestroyImage(image);
  }
  // Errors from XGetImage arrive asynchronously; syncing here makes them reach IgnoreError before
  // the previous handler is restored.
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return colour;
}

// Sends the WM_DELETE_WINDOW request a window manager sends for a close button. True means only
// that the event was sent, not that the window closed.
bool CloseWindow(unsigned long window) {
  Display* display = OpenDisplay();
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XFlush(display);
  XCloseDisplay(display);
  return sent;
}

// Selecting SubstructureNotify on the root window delivers a MapNotify for each top-level window
// mapped from now on.
MapWatcher::MapWatcher() {
  Display* display = OpenDisplay();
  if (display == nullptr) return;
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XFlush(display);
  display_ = display;
}

MapWatcher::~MapWatcher() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

// Names are compared exactly, read at the time the event is handled, so a window titled only after
// mapping is missed. Events read here are consumed: a later call no longer sees them. poll sleeps
// until new events arrive or the time left runs out.
unsigned long MapWatcher::WaitForMapped(const std::string& title, std::chrono::milliseconds timeout) {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && NameOf(display, event.xmap.window) == title) {
        return event.xmap.window;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd connection = {ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(left.count()));
  }
}

}  // namespace apptest
