// Texts of the layer's errors, localized through getstring.

#include <errno.h>
#include <netdb.h>
#include <string.h>

#include "platform/l10n/getstring.h"
#include "platform/qir_error.h"

namespace {

// Turns an error number into text that can be shown to a person. A packed error value is split
// into a kind and a code, the kind selects a mapping, and the mapping turns the code into a text.
// A text of the form "ID|default" goes through getstring, which looks the identifier up in the
// bundle and falls back to the default, while a text without a bar goes out as it stands. The
// results belong to string literals, the getstring cache or the C library, so callers must not
// free them. The tables and constants here are read-only, and the only changing state is behind
// the calls.
const char* const kUnknown = "IDUS_ERROR_QIR_UNKNOWN|Unknown error";
// Used by the errno, QIR and ISTREL mappings alike. One constant keeps identifier and default the
// same for all of them, and equal literals share one cache record in getstring.
const char* const kNoMem = "IDUS_ERROR_ENOMEM|Cannot allocate memory";
const char* const kScannerCall = "IDUS_ERROR_QIR_SCANNER_CALL|Error in scanner call";
const char* const kFileOpen = "IDUS_ERROR_QIR_FILE_OPEN|Cannot open file";
const char* const kReadError = "IDUS_ERROR_QIR_READ|Read error";
const char* const kEinval = "IDUS_ERROR_EINVAL|Invalid argument";
const char* const kEnospc = "IDUS_ERROR_ENOSPC|No space left on device";

// A text "ID|default" is looked up; any other text is returned unchanged.
const char* localize(const char* text) { return strchr(text, '|') ? getstring(text) : text; }

// Maps a code of kind QIR to its text without localizing it; the caller passes the result through
// localize. Results are mixed: most hold a bar, the strerror ones are plain, and one is null.
const char* own_text(unsigned code) {
  switch (code) {
    case 0: return "IDUS_ERROR_QIR_SUCCESS|Success";
    case 1: return "IDUS_ERROR_QIR_UNSPEC|Unspecified error";
    case 2: return kNoMem;
    case 3: return kReadError;
    case 4: return "IDUS_ERROR_QIR_WRITE|Write error";
    case 5: return "IDUS_ERROR_QIR_LASTERR_SUPPORT|Last error unsupported";
    case 6: return "IDUS_ERROR_QIR_EOF|End of file";
    case 7: return "IDUS_ERROR_QIR_FILE_CORRUPTED|File is corrupted";
    case 8: return "IDUS_ERROR_QIR_INSUFFICIENT_BUFFER|Insufficient buffer";
    case 9: return "IDUS_ERROR_QIR_NOTHING_TODO|Nothing to do";
    case 10: return kEinval;
    case 11: return "IDUS_ERROR_ENOENT|No such file or directory";
    case 12: return "IDUS_ERROR_QIR_PATH_NOT_FOUND|Path not found";
    case 13: return "IDUS_ERROR_EACCES|Permission denied";
    case 14: return "IDUS_ERROR_QIR_SHARING_VIOLATION|Sharing violation";
    case 15: return "IDUS_ERROR_ETIMEDOUT|Connection timed out";
    // The C library's own wording is used for this code and the next. It has no identifier in
    // front, so localize hands it on without asking the bundle.
    case 16: return strerror(EAGAIN);
    case 17: return strerror(EINTR);
    case 18: return "IDUS_ERROR_QIR_NOMODMAPDIR|Modules mapping directory not found";
    case 19: return "IDUS_ERROR_QIR_LOCK_VIOLATION|Lock violation";
    case 20: return "IDUS_ERROR_EEXIST|File exists";
    // localize gives its argument to strchr, which must not receive null, so a code with this
    // result has to be answered before localize is reached.
    case 21: return nullptr;  // fixed text, see below
    case 22: return "IDUS_ERROR_EFBIG|File too large";
    case 23: return "IDUS_ERROR_ECONNREFUSED|Connection refused";
    case 24: return "IDUS_ERROR_QIR_DLOPEN|Cannot load library";
    case 27: return "IDUS_ERROR_ECONNRESET|Connection reset by peer";
    case 28: return "IDUS_ERROR_QIR_CONN_CLOSED|Connection closed";
    case 2000: return "IDUS_ERROR_QIR_SCANNER_UNSPEC|Unspecified scanner error";
    case 2001: return "IDUS_ERROR_QIR_SCANNER_NOT_INITIALIZED|Scanner not initialized";
    case 2002: return kScannerCall;
    case 2003: return "IDUS_ERROR_QIR_SCANNER_NOT_FOUND|Scanner not found";
    // Takes in the gaps in the numbering too: 25 and 26, for example, end here and read "Unknown
    // error".
    default: return kUnknown;
  }
}

// Indexed by code minus 10000, so the order is part of the mapping: 10005 gives entry 5, "Arch
// write". A new text belongs at the end, together with a higher upper bound in engine_text; one
// inserted in the middle would shift the meaning of all codes after it.
const char* const kArch[] = {"Arch open",
                             "Arch EOA",
                             "Arch error",
                             "Arch unknown method",
                             "Arch CRC",
                             "Arch write",
                             "Arch memory",
                             "Arch wrong password",
                             "Arch broken file",
                             "Arch CRC or password",
                             "Arch not arch",
                             "Arch read",
                             "Arch broken archive",
                             "Arch no next vol",
                             "Arch bad archive",
                             "Arch no unpacker",
                             "Arch unpack error",
                             "Arch unsupported option",
                             "Arch cannot perform action",
                             "Arch error updating archive",
                             "Arch EOA error",
                             "Arch too many levels"};
// The first entry stands for 11002, not 11000; the two codes before it have their own cases in the
// switch of engine_text. So 11004 gives entry 2, "Packet unknown type".
const char* const kPacket[] = {"Packet no such attribute", "Packet buffer too small", "Packet unknown type",
                               "Packet give length",       "Packet import failed",    "Packet unknown format",
                               "Packet readonly",          "Packet not tree"};
// Thirteen entries for 12000 to 12012, indexed by code minus 12000: 12009 gives entry 9, "Action
// quarantine error". The codes from 12200 on are not contiguous with these and are handled in the
// switch.
const char* const kAction[] = {"Action error",
                               "Action error locked",
                               "Action error access denied",
                               "Action error file already exists",
                               "Action invalid",
                               "Action unable clean",
                               "Action clean restart needed",
                               "Action arch register",
                               "Action arch update",
                               "Action quarantine error",
                               "Action no cleaner",
                               "Action arch update parent",
                               "Action deferred"};

// Maps a code of kind ISTREL to its text. The dense ranges are answered from the arrays first and
// the scattered codes by the switch. As in own_text, the result is not yet localized, but here it
// is never null.
const char* engine_text(unsigned code) {
  // Both bounds are needed: code is unsigned, so a smaller code would wrap around in the
  // subtraction and index far outside the array. The upper bound has to match the array's length,
  // here 22 entries with last index 21.
  if (code >= 10000 && code <= 10021) return kArch[code - 10000];
  if (code >= 11002 && code <= 11009) return kPacket[code - 11002];
  if (code >= 12000 && code <= 12012) return kAction[code - 12000];
  switch (code) {
    case 0: return "IDUS_ERROR_QIR_SUCCESS|Success";
    // A text without a bar reads the same in every language. Giving it an identifier and a bar is
    // enough to make it localizable, since localize decides by the bar alone.
    case 5000: return "Istrel error";
    case 5001: return "Exception";
    case 6000: return "IDUS_ERROR_QIR_FILE_CORRUPTED|File is corrupted";
    case 6001: return "IDUS_ERROR_QIR_MODULE_NOT_COMPATIBLE|Module not compatible";
    case 6002: return "IDUS_ERROR_ENOENT|No such file or directory";
    case 6003: return kNoMem;
    case 6004: return "Module changed";
    case 6005: return kFileOpen;
    case 6006: return "Invalid application type";
    case 6007: return "Module already loaded";
    case 6008: return "Module already attached";
    case 7000: return "Not supported";
    case 7001: return "Module init";
    case 7002: return kNoMem;
    case 7003: return kFileOpen;
    case 7004: return "IDUS_ERROR_QIR_FILE_READ|Cannot read from file";
    case 7005: return "IDUS_ERROR_QIR_FILE_WRITE|Cannot write to file";
    case 7006: return "IDUS_ERROR_QIR_SWAPFILE_CREATE|Cannot create swapfile";
    case 7007: return "IDUS_ERROR_QIR_SWAPFILE_DELETE|Cannot delete swapfile";
    case 7008: return "IDUS_ERROR_QIR_FILE_SEEK|Cannot seek in file";
    case 7009: return "IDUS_ERROR_QIR_INSUFFICIENT_BUFFER|Insufficient buffer";
    // These three codes share one text, so the exact code cannot be told from the message; log the
    // number where the difference matters.
    case 7010:
    case 7011:
    case 7012: return kEinval;
    case 7013: return "Failed";
    case 7014: return "IDUS_ERROR_QIR_INVALID_SIGNATURE|Invalid signature";
    case 7015: return "IDUS_ERROR_QIR_NOT_INITIALIZED|Not initialized";
    case 7016: return "IDUS_ERROR_QIR_NOT_FOUND|Not found";
    case 7017: return "No more";
    case 7018: return "IDUS_ERROR_QIR_FILE_ACCESS_DENIED|File access denied";
    case 7019: return "IDUS_ERROR_QIR_FILE_SHARING_VIOLATION|File sharing violation";
    case 7020: return "IDUS_ERROR_QIR_PATH_NOT_FOUND|Path not found";
    case 7021: return "IDUS_ERROR_QIR_FILE_LOCK_VIOLATION|File lock violation";
    case 7022: return "IDUS_ERROR_ETIMEDOUT|Connection timed out";
    case 7500:
    case 7501: return kReadError;
    case 8000: return "IDUS_ERROR_QIR_MISSING_SCANNER|Scanner is missing";
    case 9000: return kFileOpen;
    case 9001: return kReadError;
    case 9002: return "IDUS_ERROR_QIR_WRITE|Write error";
    case 9003: return "Stream encode";
    case 9004: return "Stream decode";
    case 9005: return "Stream opened";
    case 9006: return "IDUS_ERROR_EACCES|Permission denied";
    case 9007: return "Stream not opened";
    case 9008: return "Stream not ready";
    case 9009: return "IDUS_ERROR_QIR_FILE_SHARING_VIOLATION|File sharing violation";
    case 9010: return "Stream not found";
    case 9011: return "IDUS_ERROR_QIR_PATH_NOT_FOUND|Path not found";
    case 9500: return "Session invalid type";
    case 11000: return "Packet type mismatch";
    case 11001: return kNoMem;
    case 11500: return "Engine open error";
    case 11501: return "IDUS_ERROR_EFBIG|File too large";
    case 11502: return "IDUS_ERROR_ETIMEDOUT|Connection timed out";
    case 12200: return "Action error register";
    case 12201: return "Action error register not admin";
    case 12202: return "Action error register not fixed";
    case 13000: return "Firewall rules error";
    case 13001: return "Invalid firewall info class";
    case 13002: return "Invalid firewall xml";
    case 14001: return kEnospc;
    case 14002: return "Vesket storage out of range";
    case 14003: return "Vesket storage needs alloc";
    case 14004:
    case 14005: return kFileOpen;
    case 14006: return "Vesket cache not opened";
    case 14007: return "Vesket cache doesn't exist";
    case 14008: return "Vesket cache already exists";
    case 14009: return kEnospc;
    case 14010: return "IDUS_ERROR_EFBIG|File too large";
    case 14011: return "IDUS_ERROR_QIR_FILE_CORRUPTED|File is corrupted";
    case 14012: return "Vesket cache exception";
    case 14013: return "Vesket cannot add object";
    case 14014: return "IDUS_ERROR_ENOENT|No such file or directory";
    case 14015: return "Vesket object rejected";
    case 15000: return "IDUS_ERROR_QIR_NOT_INITIALIZED|Not initialized";
    case 15001: return kEnospc;
    case 16001: return "QO reload modules exception";
    // Unlisted codes of this kind read "Error in scanner call", unlike own_text, whose fallback is
    // "Unknown error". A code such as 6009 ends here.
    default: return kScannerCall;
  }
}

}  // namespace

// Gives the text for an errno value. The listed values can be translated through the bundle; the
// others get the C library's text. The result is borrowed: a cached text must not be kept across
// getstring_init, which discards the cache.
const char* tavrins_strerror(int errnum) {
  const char* text;
  switch (errnum) {
    case EPERM: text = "IDUS_ERROR_EPERM|Operation not permitted"; break;
    case ENOENT: text = "IDUS_ERROR_ENOENT|No such file or directory"; break;
    case EIO: text = "IDUS_ERROR_EIO|Input/output error"; break;
    case ENOMEM: text = kNoMem; break;
    case EACCES: text = "IDUS_ERROR_EACCES|Permission denied"; break;
    case EBUSY: text = "IDUS_ERROR_EBUSY|Device or resource busy"; break;
    case EEXIST: text = "IDUS_ERROR_EEXIST|File exists"; break;
    case ENOTDIR: text = "IDUS_ERROR_ENOTDIR|Not a directory"; break;
    case EISDIR: text = "IDUS_ERROR_EISDIR|Is a directory"; break;
    case EINVAL: text = kEinval; break;
    case EFBIG: text = "IDUS_ERROR_EFBIG|File too large"; break;
    case ENOSPC: text = kEnospc; break;
    case EROFS: text = "IDUS_ERROR_EROFS|Read-only file system"; break;
    case EADDRNOTAVAIL: text = "IDUS_ERROR_EADDRNOTAVAIL|Cannot assign requested address"; break;
    case ECONNABORTED: text = "IDUS_ERROR_ECONNABORTED|Connection aborted"; break;
    case ECONNRESET: text = "IDUS_ERROR_ECONNRESET|Connection reset by peer"; break;
    case ETIMEDOUT: text = "IDUS_ERROR_ETIMEDOUT|Connection timed out"; break;
    case ECONNREFUSED: text = "IDUS_ERROR_ECONNREFUSED|Connection refused"; break;
    case ELOOP: text = "IDUS_ERROR_ELOOP|Too many levels of symbolic links"; break;
    case ENAMETOOLONG: text = "IDUS_ERROR_ENAMETOOLONG|File name too long"; break;
    case EHOSTDOWN: text = "IDUS_ERROR_EHOSTDOWN|Host is down"; break;
    case EHOSTUNREACH: text = "IDUS_ERROR_EHOSTUNREACH|No route to host"; break;
    case ENOTEMPTY: text = "IDUS_ERROR_ENOTEMPTY|Directory not empty"; break;
    // Returns directly, because getstring asserts that its literal holds a bar and this text has
    // none. The C library may reuse the buffer behind it on a later strerror call.
    default: return strerror(errnum);
  }
  // Each text that gets here has the form "ID|default". If no record can be made, getstring
  // returns the part behind the bar, so ENOMEM still reads "Cannot allocate memory" when memory is
  // short.
  return getstring(text);
}

// Decodes a packed error and picks the mapping for its kind. The same code means different things
// under different kinds: 2 is out of memory for QIR but, as an errno, usually a missing file.
const char* qir_error_raw_strerror(qir_error_raw_t raw) {
  // The low half holds the kind and the high half the code: with 2 in the high half and
  // QIR_ETYPE_QIR in the low half, the result is the out-of-memory text.
  uint32_t kind = static_cast<uint32_t>(raw & 0xffffffffu);
  uint32_t code = static_cast<uint32_t>(raw >> 32);
  switch (kind) {
    case QIR_ETYPE_ERRNO: return tavrins_strerror(static_cast<int>(code));
    case QIR_ETYPE_EAI: {
      // The code travels as 32 unsigned bits, and the cast brings back the sign on platforms whose
      // EAI values are negative: 0xfffffffe becomes -2.
      int e = static_cast<int>(code);
#ifdef EAI_NODATA
      // Not every platform defines this macro, hence the guard. Separate tests, unlike case
      // labels, also compile where it equals EAI_NONAME.
      if (e == EAI_NODATA) return getstring("IDUS_ERROR_HOST_NOT_FOUND|Host not found");
#endif
      if (e == EAI_NONAME) return getstring("IDUS_ERROR_HOST_NOT_FOUND|Host not found");
      if (e == EAI_MEMORY) return getstring(kNoMem);
      // The remaining resolver errors keep the library's own text, which has no identifier for the
      // bundle.
      return gai_strerror(e);
    }
    case QIR_ETYPE_QIR:
      // Has to come before the own_text call, whose result goes straight to localize. The text has
      // no bar and is returned without a lookup.
      if (code == QIR_ERROR_STREAM_NOT_READY) return "Stream not ready";
      return localize(own_text(code));
    case QIR_ETYPE_ISTREL: return localize(engine_text(code));
    default: return getstring(kNoMem);
  }
}

// The raw value is fetched once, so kind and code come from the same error.
const char* qir_get_last_strerror(void) { return qir_error_raw_strerror(qir_get_error_raw()); }
