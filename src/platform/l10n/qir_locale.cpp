// The table of the languages the system knows, and its look-ups by language
// name, Windows abbreviation and Windows id.
#include "platform/l10n/qir_locale.h"

#include <string.h>

#include "platform/l10n/getstring.h"
#include "platform/qir_error.h"

// Answers language queries from one constant table by linear search, so each result is a pointer
// into static storage that needs no freeing. qir_locale takes the language name from the string
// tables and passes it to the look-up by name. A look-up by Windows abbreviation or id stops at
// the first match, and qir_locale_next_alias walks on from there through rows that share the id.
// The getters accept null, so the result of a failed look-up can be passed straight to them.
static_assert(sizeof(qir_locale_t) == 32, "locale record layout");

namespace {

// These rows share one Windows abbreviation and id and differ in language name. They must stay
// next to each other, because qir_locale_next_alias looks only at the following row.
#define ESL(lang, rfc) \
  { "ESL", 0x340A, lang, 1, rfc }

const qir_locale_t locales[] = {
    {"ARE", 0x0C01, "ar", 11, "ar-eg"},
    {"BGR", 0x0402, "bg", 1, "bg-bg"},
    {"CHS", 0x0804, "zh_CN", 0, "zh-cn"},
    {"CHT", 0x0404, "zh_TW", 0, "zh-tw"},
    {"CSY", 0x0405, "cs", 8, "cs-cz"},
    {"DAN", 0x0406, "da", 1, "da-dk"},
    {"DEU", 0x0407, "de", 1, "de-de"},
    {"ENU", 0x0409, "en", 1, "en-us"},
    {"ESN", 0x0C0A, "es", 1, "es-es"},
    ESL("es_419", "es-cl"),
    ESL("es_AR", "es-ar"),
    ESL("es_BO", "es-bo"),
    ESL("es_CO", "es-co"),
    ESL("es_CL", "es-cl"),
    ESL("es_CR", "es-cr"),
    ESL("es_DO", "es-do"),
    ESL("es_EC", "es-ec"),
    ESL("es_SV", "es-sv"),
    ESL("es_GT", "es-gt"),
    ESL("es_HN", "es-hn"),
    ESL("es_MX", "es-mx"),
    ESL("es_NI", "es-ni"),
    ESL("es_PA", "es-pa"),
    ESL("es_PY", "es-py"),
    ESL("es_PE", "es-pe"),
    ESL("es_PR", "es-pr"),
    ESL("es_US", "es-mx"),
    ESL("es_UY", "es-uy"),
    ESL("es_VE", "es-ve"),
    {"ETI", 0x0425, "et", 1, "et-ee"},
    {"FIN", 0x040B, "fi", 1, "fi-fi"},
    {"FRA", 0x040C, "fr", 2, "fr-fr"},
    {"FRC", 0x0C0C, "fr_CA", 2, "fr-ca"},
    {"HRV", 0x041A, "hr", 7, "hr-hr"},
    {"HUN", 0x040E, "hu", 1, "hu-hu"},
    {"ITA", 0x0410, "it", 1, "it-it"},
    {"JPN", 0x0411, "ja", 0, "ja-jp"},
    {"KKZ", 0x043F, "kk", 0, "kk-kz"},
    {"KOR", 0x0412, "ko", 0, "ko-kr"},
    {"NLD", 0x0413, "nl", 1, "nl-nl"},
    {"NOR", 0x0414, "nb", 1, "nb-no"},
    {"PLK", 0x0415, "pl", 9, "pl-pl"},
    {"PTB", 0x0416, "pt_BR", 2, "pt-br"},
    {"PTG", 0x0816, "pt", 1, "pt-pt"},
    {"ROM", 0x0418, "ro", 5, "ro-ro"},
    {"RUS", 0x0419, "ru", 7, "ru-ru"},
    {"SKY", 0x041B, "sk", 8, "sk-sk"},
    {"SLV", 0x0424, "sl", 10, "sl-si"},
    {"SRL", 0x081A, "sr@latin", 7, "sr-rs"},
    {"SVE", 0x041D, "sv", 1, "sv-se"},
    {"THA", 0x041E, "th", 0, "th-th"},
    {"TRK", 0x041F, "tr", 0, "tr-tr"},
    {"UKR", 0x0422, "uk", 7, "uk-ua"},
    {"", 0, "", 0, ""},  // end of the table
};

#undef ESL

// The closing row is left out of the count, so the loops stop before it: 54 rows minus 1 gives 53.
constexpr size_t kLocales = sizeof locales / sizeof locales[0] - 1;
static_assert(kLocales == 53, "locale table size");

}  // namespace

const qir_locale_t* qir_locale(void) {
  const qir_locale_t* l = qir_locale_by_lang(getstring("IDUS_LANG|en"));
  // A language name that is not in the table comes back as null and fails here.
  QIR_ASSERT_AT(l != nullptr, "nodlocale", 11);
  return l;
}

const qir_locale_t* qir_locale_by_lang(const char* lang) {
  if (!lang || !*lang) return nullptr;
  for (size_t i = 0; i < kLocales; ++i)
    if (strcmp(locales[i].lang, lang) == 0) return &locales[i];
  return nullptr;
}

const qir_locale_t* qir_locale_by_winlang(const char* winlang) {
  if (!winlang || !*winlang) return nullptr;
  for (size_t i = 0; i < kLocales; ++i)
    if (strcmp(locales[i].winlang, winlang) == 0) return &locales[i];
  return nullptr;
}

// Id 0 stands for no language, as in qir_locale_get_winid. For 0x340A the result is the es_419
// row, the first of its group.
const qir_locale_t* qir_locale_by_winid(int winid) {
  if (winid == 0) return nullptr;
  for (size_t i = 0; i < kLocales; ++i)
    if (locales[i].winid == static_cast<uint32_t>(winid)) return &locales[i];
  return nullptr;
}

const qir_locale_t* qir_locale_next_alias(const qir_locale_t* locale) {
  if (!locale || locale < locales || locale >= locales + kLocales) return nullptr;
  const qir_locale_t* next = locale + 1;
  // From es_419 the next row, es_AR, has the same id and is returned. From es_VE the next row is
  // et with 0x0425, so the walk ends with null.
  if (next >= locales + kLocales || next->winid != locale->winid) return nullptr;
  return next;
}

uint32_t qir_locale_get_winid(const qir_locale_t* locale) { return locale ? locale->winid : 0; }
const char* qir_locale_get_winlang(const qir_locale_t* locale) { return locale ? locale->winlang : nullptr; }
const char* qir_locale_get_lang(const qir_locale_t* locale) { return locale ? locale->lang : nullptr; }
// The 0 given for null is also a real value in the table, as for ja, so it does not reveal a
// missing locale.
uint32_t qir_locale_get_plural(const qir_locale_t* locale) { return locale ? locale->plural : 0; }
const char* get_rfc_name(const qir_locale_t* locale) { return locale ? locale->rfc_name : nullptr; }
