// Localized texts: resolution against the bundle's string tables, the
// per-literal cache, and plural forms.

#include "platform/l10n/getstring.h"

#include <langinfo.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "macos/strings_file.h"
#include "platform/containers/btree.h"
#include "platform/qir_error.h"
#include "platform/text/tutils.h"

namespace {

// One resolved literal.
struct gs {
  CFStringRef key;    // the whole literal (retained)
  CFStringRef value;  // resolved text after macro expansion, or null
  char* ctext;        // value in `encoding`, or null
  char* ukey;         // key as UTF-8 (for searches by C literal) behind the record, or null
  size_t ukey_length;
};

CFBundleRef bundle = nullptr;
CFStringEncoding encoding = kCFStringEncodingUTF8;
const char* ProductName = "PRODUCT";
const char* ProductNameShort = "PRODUCT";
btree* gs_tree = nullptr;
pthread_rwlock_t gs_lock = PTHREAD_RWLOCK_INITIALIZER;
int plural = 1;

int gs_cmp(const void* a, const void* b) {
  return static_cast<int>(CFStringCompare(static_cast<const gs*>(a)->key, static_cast<const gs*>(b)->key, 0));
}

// A search key of plain ASCII text: its code units are its bytes, so it is
// compared with the keys in the tree's own order without making a string.
struct ascii_key {
  const char* text;
  size_t length;
};

// Up to the first non-ASCII character of a key, its UTF-8 bytes are its code
// units, and from there on both its byte and its unit exceed every ASCII
// byte: so bytewise comparison of an ASCII key with a key's UTF-8 form has the
// sign of the tree's code-unit comparison.
int gs_cmp_ascii(const void* node, const void* key) {
  const gs* r = static_cast<const gs*>(node);
  const ascii_key* a = static_cast<const ascii_key*>(key);
  const unsigned char* text = reinterpret_cast<const unsigned char*>(a->text);
  if (r->ukey) {
    size_t common = r->ukey_length < a->length ? r->ukey_length : a->length;
    int c = memcmp(r->ukey, text, common);
    if (c) return c < 0 ? -1 : 1;
    return r->ukey_length == a->length ? 0 : (r->ukey_length < a->length ? -1 : 1);
  }
  // A key without a UTF-8 form (a lone surrogate): unit by unit.
  size_t n = static_cast<size_t>(CFStringGetLength(r->key));
  size_t common = n < a->length ? n : a->length;
  for (size_t i = 0; i < common; ++i) {
    UniChar c = CFStringGetCharacterAtIndex(r->key, static_cast<CFIndex>(i));
    if (c != text[i]) return c < text[i] ? -1 : 1;
  }
  return n == a->length ? 0 : (n < a->length ? -1 : 1);
}

void gs_free(void* p) {
  gs* r = static_cast<gs*>(p);
  if (!r) return;
  if (r->key) CFRelease(r->key);
  if (r->value) CFRelease(r->value);
  free(r->ctext);
  free(r);
}

btree* current_tree() { return __atomic_load_n(&gs_tree, __ATOMIC_ACQUIRE); }

// A product name as UTF-16; false when it has no text form (it then does not
// replace its macro).
bool name_units(const char* name, std::u16string* out) {
  if (!name) return false;
  if (encoding == kCFStringEncodingISOLatin1) {
    out->clear();
    for (const char* p = name; *p; ++p) out->push_back(static_cast<unsigned char>(*p));
    return true;
  }
  return macos::DecodeUTF8(name, out);
}

// Replaces every occurrence of macro in value by name. The search goes on
// behind each inserted name, so a name that itself holds a macro cannot make
// the expansion run forever.
void replace_all(std::u16string* value, const std::u16string& macro, const char* name) {
  std::u16string replacement;
  bool have = name_units(name, &replacement);
  size_t from = 0;
  for (;;) {
    size_t at = value->find(macro, from);
    if (at == std::u16string::npos) break;
    if (have) {
      value->replace(at, macro.size(), replacement);
      from = at + replacement.size();
    } else {
      from = at + macro.size();
    }
  }
}

// The value with both macros expanded; null when memory runs out.
CFStringRef expand_macros(CFStringRef resolved) {
  try {
    std::u16string v = macos::StringToUTF16(resolved);
    replace_all(&v, u"${ProductName}", ProductName);
    replace_all(&v, u"${ProductNameShort}", ProductNameShort);
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(v.data()),
                                        static_cast<CFIndex>(v.size()));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The cache record of a literal; null when none can be made.
gs* lookup(CFStringRef literal) {
  if (!current_tree()) {
    QIR_ASSERT_AT(pthread_rwlock_wrlock(&gs_lock) == 0, "getstring", 281);
    if (!gs_tree) __atomic_store_n(&gs_tree, BtreeInit("getstring", gs_cmp, gs_free), __ATOMIC_RELEASE);
    QIR_ASSERT_AT(pthread_rwlock_unlock(&gs_lock) == 0, "getstring", 286);
  }
  btree* tree = current_tree();
  if (!tree) return nullptr;

  gs probe = {literal, nullptr, nullptr, nullptr, 0};
  QIR_ASSERT_AT(pthread_rwlock_rdlock(&gs_lock) == 0, "getstring", 290);
  gs* found = static_cast<gs*>(BtreeFind(tree, &probe, nullptr));
  QIR_ASSERT_AT(pthread_rwlock_unlock(&gs_lock) == 0, "getstring", 293);
  if (found) return found;

  // The key's UTF-8 form lives in the record's own block, so a search by C
  // literal reads one block per node. Without memory for it, or for a key
  // holding a NUL, the record is still sound: it is then found through the
  // unit-by-unit comparison.
  std::string u;
  bool have_u = false;
  try {
    u = macos::StringToUTF8(literal);
    have_u = macos::StringHasUTF8(literal) && u.find('\0') == std::string::npos;
  } catch (const std::exception&) {
  }
  gs* rec = static_cast<gs*>(calloc(1, sizeof(gs) + (have_u ? u.size() + 1 : 0)));
  if (!rec) return nullptr;
  if (have_u) {
    rec->ukey = reinterpret_cast<char*>(rec + 1);
    memcpy(rec->ukey, u.c_str(), u.size() + 1);
    rec->ukey_length = u.size();
  }
  rec->key = static_cast<CFStringRef>(CFRetain(literal));

  CFIndex length = CFStringGetLength(literal);
  CFRange bar = CFRangeMake(kCFNotFound, 0);
  for (CFIndex i = 0; i < length && bar.location == kCFNotFound; ++i)
    if (CFStringGetCharacterAtIndex(literal, i) == '|') bar = CFRangeMake(i, 1);
  QIR_ASSERT_AT(bar.location != kCFNotFound, "getstring", 78);
  CFStringRef id = CFStringCreateWithSubstring(nullptr, literal, CFRangeMake(0, bar.location));
  CFStringRef def = CFStringCreateWithSubstring(nullptr, literal,
                                                CFRangeMake(bar.location + 1, length - bar.location - 1));
  if (!id || !def) {
    if (id) CFRelease(id);
    if (def) CFRelease(def);
    gs_free(rec);
    return nullptr;
  }
  CFStringRef resolved;
  if (bundle) {
    // The bundle answers the default text for a missing identifier; no
    // answer at all means memory ran out, and nothing is cached.
    resolved = CFBundleCopyLocalizedString(bundle, id, def, nullptr);
  } else {
    resolved = static_cast<CFStringRef>(CFRetain(def));
  }
  CFRelease(id);
  CFRelease(def);
  if (!resolved) {
    gs_free(rec);
    return nullptr;
  }

  CFStringRef value = expand_macros(resolved);
  CFRelease(resolved);
  if (!value) {  // out of memory: nothing is cached, the next lookup tries again
    gs_free(rec);
    return nullptr;
  }
  rec->value = value;

  CFIndex size = CFStringGetLength(value) * 6 + 1;
  char* ctext = static_cast<char*>(malloc(static_cast<size_t>(size)));
  if (ctext && CFStringGetCString(value, ctext, size, encoding)) {
    rec->ctext = ctext;
  } else {
    free(ctext);
  }

  QIR_ASSERT_AT(pthread_rwlock_wrlock(&gs_lock) == 0, "getstring", 298);
  gs* result = rec;
  int r = BtreeInsert(tree, rec, 0);
  if (r == 1) {
    // Another thread was first; the tree released our record.
    result = static_cast<gs*>(BtreeFind(tree, &probe, nullptr));
  } else if (r < 0) {
    gs_free(rec);
    result = nullptr;
  }
  QIR_ASSERT_AT(pthread_rwlock_unlock(&gs_lock) == 0, "getstring", 309);
  return result;
}

}  // namespace

void getstring_init(const char* bundle_path, const char* product_name, const char* product_name_short) {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && *codeset) {
    CFStringRef name = CFStringCreateWithCString(nullptr, codeset, kCFStringEncodingUTF8);
    CFStringEncoding e = name ? CFStringConvertIANACharSetNameToEncoding(name) : kCFStringEncodingInvalidId;
    if (name) CFRelease(name);
    // Only encodings whose C texts are byte strings ending in one NUL.
    if (e == kCFStringEncodingUTF8 || e == kCFStringEncodingISOLatin1) encoding = e;
  }

  CFBundleRef next = nullptr;
  if (bundle_path) {
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr,
                                                           reinterpret_cast<const UInt8*>(bundle_path),
                                                           static_cast<CFIndex>(strlen(bundle_path)), true);
    if (url) {
      next = CFBundleCreate(nullptr, url);
      CFRelease(url);
    }
  } else {
    next = CFBundleGetMainBundle();
    if (next) CFRetain(next);
  }
  if (bundle) CFRelease(bundle);
  bundle = next;

  if (product_name) ProductName = product_name;
  if (product_name_short) ProductNameShort = product_name_short;

  btree* old = gs_tree;
  __atomic_store_n(&gs_tree, static_cast<btree*>(nullptr), __ATOMIC_RELEASE);
  BtreeFree(old);
}

namespace {

// The cached record of a literal of plain ASCII text, found without making a
// string object; null when the literal is not ASCII or not cached yet.
gs* find_cached_ascii(const char* literal) {
  btree* tree = current_tree();
  if (!tree) return nullptr;
  size_t length = strlen(literal), i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    memcpy(&word, literal + i, sizeof word);
    if (word & 0x8080808080808080ull) return nullptr;
  }
  for (; i < length; ++i)
    if (static_cast<unsigned char>(literal[i]) >= 0x80) return nullptr;
  ascii_key key = {literal, length};
  QIR_ASSERT_AT(pthread_rwlock_rdlock(&gs_lock) == 0, "getstring", 290);
  gs* found = static_cast<gs*>(BtreeFind(tree, &key, gs_cmp_ascii));
  QIR_ASSERT_AT(pthread_rwlock_unlock(&gs_lock) == 0, "getstring", 293);
  return found;
}

}  // namespace

const char* getstring(const char* literal) {
  if (literal) {
    // The common case: a literal already resolved.
    gs* rec = find_cached_ascii(literal);
    if (rec && rec->ctext) return rec->ctext;
  }
  CFStringRef s = literal ? CFStringCreateWithCString(nullptr, literal, kCFStringEncodingUTF8) : nullptr;
  if (s) {
    gs* rec = lookup(s);
    CFRelease(s);
    if (rec && rec->ctext) return rec->ctext;
  }
  const char* bar = literal ? strchr(literal, '|') : nullptr;
  QIR_ASSERT_AT(bar != nullptr, "getstring", 54);
  return bar + 1;
}

CFStringRef getstring(CFStringRef literal) {
  if (!literal) return literal;
  gs* rec = lookup(literal);
  return rec && rec->value ? rec->value : literal;
}

NSString* getstring(NSString* literal) {
  // A string object is its CoreFoundation string: one cache serves both.
  return macos::BridgeToNS(getstring(macos::BridgeToCF(literal)));
}

// ---------------------------------------------------------------------------
// Plural forms.

namespace {

bool in(unsigned long v, unsigned long lo, unsigned long hi) { return v >= lo && v <= hi; }

unsigned plural_form(int rule, unsigned long n) {
  switch (rule) {
    case 0: return 0;
    case 1: return n != 1;
    case 2: return n > 1;
    case 3: return (n % 10 == 1 && n % 100 != 11) ? 0 : (n != 0 ? 1 : 2);
    case 4: return n == 1 ? 0 : (n == 2 ? 1 : 2);
    case 5: return n == 1 ? 0 : ((n == 0 || in(n % 100, 1, 19)) ? 1 : 2);
    case 6: return (n % 10 == 1 && n % 100 != 11) ? 0 : ((n % 10 >= 2 && !in(n % 100, 10, 19)) ? 1 : 2);
    case 7: return (n % 10 == 1 && n % 100 != 11) ? 0 : ((in(n % 10, 2, 4) && !in(n % 100, 10, 19)) ? 1 : 2);
    case 8: return n == 1 ? 0 : (in(n, 2, 4) ? 1 : 2);
    case 9: return n == 1 ? 0 : ((in(n % 10, 2, 4) && !in(n % 100, 10, 19)) ? 1 : 2);
    case 10: return n % 100 == 1 ? 0 : (n % 100 == 2 ? 1 : (in(n % 100, 3, 4) ? 2 : 3));
    case 11: return n <= 2 ? static_cast<unsigned>(n) : (in(n % 100, 3, 10) ? 3 : (n % 100 >= 11 ? 4 : 5));
    default: return 0;
  }
}

// Prints a form with n as its one number. The form comes from a string
// table, so it is never handed to printf as a format: "%%" and one integer
// conversion (flags, width and precision kept) are printed, anything else is
// copied as it stands.
void print_form(const std::string& form, unsigned long n, char* buffer, unsigned long size) {
  std::string out;
  bool number_used = false;
  for (size_t i = 0; i < form.size();) {
    if (form[i] != '%') {
      out.push_back(form[i++]);
      continue;
    }
    if (i + 1 < form.size() && form[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    size_t j = i + 1;
    std::string spec = "%";
    while (j < form.size() && strchr("-+ #0", form[j])) spec.push_back(form[j++]);
    size_t digits = 0;
    while (j < form.size() && form[j] >= '0' && form[j] <= '9' && digits < 3)
      spec.push_back(form[j++]), ++digits;
    if (j < form.size() && form[j] == '.') {
      spec.push_back(form[j++]);
      digits = 0;
      while (j < form.size() && form[j] >= '0' && form[j] <= '9' && digits < 3)
        spec.push_back(form[j++]), ++digits;
    }
    while (j < form.size() && strchr("hlqjzt", form[j])) ++j;  // the length is always that of n
    char conv = j < form.size() ? form[j] : '\0';
    if (!number_used && conv && strchr("diuxXo", conv)) {
      if (strchr("diu", conv)) spec.erase(std::remove(spec.begin(), spec.end(), '#'), spec.end());
      spec += 'l';
      spec += conv;
      char num[64];
      if (conv == 'd' || conv == 'i')
        snprintf(num, sizeof num, spec.c_str(), static_cast<long>(n));
      else
        snprintf(num, sizeof num, spec.c_str(), n);
      out += num;
      number_used = true;
      i = j + 1;
    } else {
      out.push_back(form[i++]);  // not a conversion we print: the text stays
    }
  }
  strcpy_m(buffer, size, out.c_str());
}

}  // namespace

void ngetstring_init(int rule) {
  if (rule >= 0 && rule <= 11) plural = rule;
}

char* ngetstring(const char* literal, unsigned long n, char* buffer, unsigned long size) {
  const char* text = getstring(literal);
  unsigned k = plural_form(plural, n);
  const char* form = text;
  for (unsigned i = 0; i < k; ++i) {
    const char* bar = strchr(form, '|');
    if (!bar) break;  // fewer forms: the last one
    form = bar + 1;
  }
  const char* end = strchr(form, '|');
  std::string chosen = end ? std::string(form, std::min<size_t>(static_cast<size_t>(end - form), 255)) : form;
  if (buffer && size) print_form(chosen, n, buffer, size);
  return buffer;
}
