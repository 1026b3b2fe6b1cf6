// The languages the system knows: Windows abbreviation and id, the language
// name the string tables use, plural rule and RFC language tag.
#pragma once

#include <stdint.h>

struct _qir_locale_t_ {
  char winlang[4];   // Windows language abbreviation, e.g. "DEU"
  uint32_t winid;    // Windows locale id, e.g. 0x0407
  char lang[12];     // language name of the string tables, e.g. "de", "pt_BR"
  uint32_t plural;   // plural rule, 0 to 11
  char rfc_name[8];  // lower-case RFC language tag, e.g. "de-de"
};
typedef struct _qir_locale_t_ qir_locale_t;

// The record of the language that the current string tables name
// ("IDUS_LANG|en"). A language the table lacks stops the process.
const qir_locale_t* qir_locale(void);
// First record whose field equals the argument exactly; null when none.
const qir_locale_t* qir_locale_by_lang(const char* lang);
const qir_locale_t* qir_locale_by_winlang(const char* winlang);
const qir_locale_t* qir_locale_by_winid(int winid);
// The following record when it has the same Windows id, else null.
const qir_locale_t* qir_locale_next_alias(const qir_locale_t* locale);

uint32_t qir_locale_get_winid(const qir_locale_t* locale);
const char* qir_locale_get_winlang(const qir_locale_t* locale);
const char* qir_locale_get_lang(const qir_locale_t* locale);
uint32_t qir_locale_get_plural(const qir_locale_t* locale);
const char* get_rfc_name(const qir_locale_t* locale);
