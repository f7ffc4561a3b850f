#!/usr/bin/env bash
# The windowed programs are not built for Windows here (no Qt for MinGW), so this check keeps
# them portable: no POSIX or Windows header and no POSIX call outside the platform files
# (*_posix.cpp, *_win32.cpp, *_glib.cpp). Their tests may use pseudo-terminals and are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

parts=(scanpanel modemburn/wizard)

headers='unistd|fcntl|termios|poll|pthread|dirent|dlfcn|spawn|signal|sched|pwd|grp|glob|sys/[a-z_]+|arpa/[a-z_]+|netinet/[a-z_]+|linux/[a-z_]+|glib|gio/[a-z_]+|windows|winbase|tlhelp32|io|process'
calls='fork|vfork|execv|execvp|execl|execlp|waitpid|kill|ioctl|tcgetattr|tcsetattr|tcflush|tcdrain|cfsetispeed|cfsetospeed|cfmakeraw|isatty|usleep|nanosleep|pipe|pipe2|dup2|getpid|getppid|setenv|unsetenv|mkstemp|readlink|realpath|sigaction|sigprocmask|flock|pthread_[a-z_]+|g_[a-z_]+|posix_spawn[a-z]*|clock_gettime'

mapfile -t files < <(git ls-files "${parts[@]/%//*.cpp}" "${parts[@]/%//*.h}" |
  grep -v -E '/tests/|_(posix|win32|glib)\.cpp$')

status=0
for f in "${files[@]}"; do
  if grep -n -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*<(${headers})\.h>" "$f"; then
    echo "$f: includes a platform header outside a platform file" >&2
    status=1
  fi
  # A call is the name alone or ::name, not a member of the same name (obj.kill(), p->kill()).
  if grep -n -E "(^|[^.>[:alnum:]_])(::)?(${calls})[[:space:]]*\(" "$f" | grep -v -E '^[0-9]+:[[:space:]]*//'; then
    echo "$f: calls a POSIX or GLib function outside a platform file" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "portable: ${#files[@]} files of ${parts[*]} use no platform header or call"
exit "$status"
