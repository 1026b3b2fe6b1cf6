// Process start-up of the platform layer.

#include <stdlib.h>
#include <string.h>

#include "macos/syslog.h"
#include "platform/qir_error.h"
#include "platform/qir_init.h"
#include "platform/l10n/getstring.h"
#include "platform/l10n/qir_locale.h"

namespace {

// Brings the platform layer up and keeps the plural rule in step with the language of the string
// tables. tavrins_init installs the error printer before qir_init and then sets up the tables;
// tavrins_postinit sets them up again with a path. Each getstring_init is followed by the plural
// choice, because qir_locale reads the language through getstring.
void select_plural_of_current_tables() {
  ngetstring_init(static_cast<int>(qir_locale_get_plural(qir_locale())));
}

}  // namespace

void tavrins_print_to_syslog(const char* kind, const char* file, int line) {
  if (!kind) kind = "";
  if (!file) file = "";
  // Only the last path component is logged: a/b/c.cpp becomes c.cpp.
  const char* slash = strrchr(file, '/');
  macos::syslog(LOG_DAEMON | LOG_ERR, "[%s: %s : %d]\n", kind, slash ? slash + 1 : file, line);
}

void tavrins_init(void) {
  tavrins_print_error_before = tavrins_print_to_syslog;
  const char* tmpdir = getenv("TAVRINS_TMPDIR");
  if (tmpdir) setenv("TMPDIR", tmpdir, 0);  // an existing TMPDIR stays
  qir_init();
  atexit(qir_fini);
  getstring_init(nullptr, nullptr, nullptr);
  select_plural_of_current_tables();
}

void tavrins_postinit(const char* path) {
  getstring_init(path, nullptr, nullptr);
  select_plural_of_current_tables();
}
