// The host program's command line.

#include "host/options.h"

#include <stdlib.h>

#include <cerrno>

namespace host {

namespace {

// Reads a whole decimal number within min..max, both ends included. out is written only on
// success, so the caller's earlier value stays when the text is refused.
bool ParseLong(const std::string& text, long min, long max, long* out) {
  if (text.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so a stale error would make a
  // good number fail the test below.
  errno = 0;
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  // end stops at the first character that is not part of the number, so "5x" is refused although
  // strtol read 5 from it.
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// Takes two or three parts of 0 to 99, separated by dots. "14.5" gives 14, 5 and 0, since a part
// left out keeps its initial 0. "14" has too few parts, and "14." fails because its second part is
// empty. o changes only once the whole text has passed.
bool ParseVersion(const std::string& text, Options* o) {
  long parts[3] = {0, 0, 0};
  size_t start = 0;
  int n = 0;
  while (n < 3) {
    size_t dot = text.find('.', start);
    std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!ParseLong(part, 0, 99, &parts[n])) return false;
    ++n;
    if (dot == std::string::npos) break;
    start = dot + 1;
    if (n == 3) return false;
  }
  if (n < 2) return false;
  o->os_major = static_cast<int>(parts[0]);
  o->os_minor = static_cast<int>(parts[1]);
  o->os_patch = static_cast<int>(parts[2]);
  return true;
}

// Empty items are dropped: "en,,de" gives en and de, and an empty text gives an empty list.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

}  // namespace

std::string Usage() {
  return "usage: mivra_host [options] BUNDLE\n"
         "Plays the Installer for the plug-in bundle BUNDLE (a <name>.bundle folder).\n"
         "  --package PATH           the installer package the Installer opened\n"
         "  --os-version X.Y[.Z]     the macOS version to simulate (default 14.5.0)\n"
         "  --languages A,B,...      the user's preferred languages (\"\" for none)\n"
         "  --path-delay MS|never    when the host answers the package-path question (default 0)\n"
         "  --path-answer main|sync|thread  where the answer comes: on the main queue after the\n"
         "                           delay (default), at once within the question, or on another\n"
         "                           thread after the delay\n"
         "  --no-host-view-controller  the panes get no host view controller\n"
         "  --settings FILE          the settings file of the run\n"
         "  --home DIR               HOME of the run\n"
         "  --renderer tty|transcript|json  (default: tty on a terminal, else transcript)\n"
         "  --auto                   press Continue once it is enabled, and an alert's first button\n"
         "  --watchdog SECONDS       end the run after this long (default 60, 0 for never)\n"
         "  --screenshots DIR        screenshot mode: the panes follow the command pipe\n"
         "                           /tmp/tavrins-gui-pics/live_installer.in; a text snapshot of\n"
         "                           the frame goes to DIR after each reply\n"
         "Exit status: 0 finished, 3 the plug-in ended the Installer, 4 watchdog, 2 usage or load error.\n";
}

// False means that the run must not start, for an error and for --help alike; help tells the two
// apart, and error then holds the usage text instead of a message. Arguments are handled in order
// and stored at once, so a later option replaces an earlier one and o may be partly filled after a
// failure.
bool ParseOptions(const std::vector<std::string>& args, Options* o, std::string* error, bool* help) {
  *help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances the loop's own index, so the argument after an option is its value even when it
    // begins with a dash. a still refers to the option's name.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      *help = true;
      *error = Usage();
      return false;
    } else if (a == "--package") {
      if (!value(&o->package)) return false;
    } else if (a == "--os-version") {
      if (!value(&v)) return false;
      if (!ParseVersion(v, o)) {
        *error = "--os-version: not a version X.Y[.Z]: " + v;
        return false;
      }
    } else if (a == "--languages") {
      if (!value(&v)) return false;
      // Keeps an explicit empty list distinguishable from an option that was not given.
      o->languages_given = true;
      o->languages = SplitList(v);
    } else if (a == "--path-delay") {
      if (!value(&v)) return false;
      if (v == "never") {
        // -1 lies outside the range accepted for a number, so it can stand for "never" without a
        // clash.
        o->path_delay_ms = -1;
      } else if (!ParseLong(v, 0, 24L * 3600 * 1000, &o->path_delay_ms)) {
        *error = "--path-delay: milliseconds or never: " + v;
        return false;
      }
    } else if (a == "--path-answer") {
      if (!value(&o->path_answer)) return false;
      if (o->path_answer != "main" && o->path_answer != "sync" && o->path_answer != "thread") {
        *error = "--path-answer: main, sync or thread: " + o->path_answer;
        return false;
      }
    } else if (a == "--no-host-view-controller") {
      o->host_view_controller = false;
    } else if (a == "--settings") {
      if (!value(&o->settings_file)) return false;
    } else if (a == "--home") {
      if (!value(&o->home)) return false;
    } else if (a == "--renderer") {
      if (!value(&o->renderer)) return false;
      // An empty name is refused here too; main sees an empty renderer only when the option is
      // absent, and then picks the default.
      if (o->renderer != "tty" && o->renderer != "transcript" && o->renderer != "json") {
        *error = "--renderer: tty, transcript or json: " + o->renderer;
        return false;
      }
    } else if (a == "--screenshots") {
      if (!value(&o->screenshots)) return false;
      if (o->screenshots.empty()) {
        *error = "--screenshots: a folder";
        return false;
      }
    } else if (a == "--auto") {
      o->automatic = true;
    } else if (a == "--watchdog") {
      if (!value(&v)) return false;
      long s;
      if (!ParseLong(v, 0, 24L * 3600, &s)) {
        *error = "--watchdog: whole seconds: " + v;
        return false;
      }
      o->watchdog_seconds = static_cast<double>(s);
    } else if (!a.empty() && a[0] == '-') {
      *error = "unknown option " + a;
      return false;
    } else if (o->bundle.empty()) {
      // An empty argument also lands here and leaves bundle empty, so it does not count as the one
      // bundle.
      o->bundle = a;
    } else {
      *error = "one bundle only: " + a;
      return false;
    }
  }
  if (o->bundle.empty()) {
    *error = "no bundle given";
    return false;
  }
  return true;
}

}  // namespace host
