// Accented Latin letters: removal of accents and case mapping of the forms.
#include <wchar.h>
#include <wctype.h>

#include "platform/qir_error.h"
#include "platform/text/tutils.h"

namespace {

// Each pair: the lower-case base letter followed by its accented lower-case
// forms, and the upper-case forms at the same positions.
const struct {
  const wchar_t* lower;
  const wchar_t* upper;
} ACCENT_CHARS[] = {
    {L"aàáâãäåæāăąǟǡǣȁȃ", L"AÀÁÂÃÄÅÆĀĂĄǞǠǢȀȂ"},
    {L"cćĉċčƈ", L"CĆĈĊČƈ"},
    {L"dďđ", L"DĎÐ"},
    {L"eèéêëēĕėęěȅȇ", L"EÈÉÊËĒĔĖĘĚȄȆ"},
    {L"gĝğġģǵ", L"GĜĞĠĢǴ"},
    {L"hĥħ", L"HĤĦ"},
    {L"iìíïȉĩīîĭįıȋǐ", L"IÌÍÏȈĨĪÎĬĮİȊǏ"},
    {L"jĵ", L"JĴ"},
    {L"kķ", L"KĶ"},
    {L"lĺļľŀł", L"LĹĻĽĿŁ"},
    {L"nńņňṅṇṉṋ", L"NŃŅŇṄṆṈṊ"},
    {L"oòóôõöøōŏőœȍȏ", L"OÒÓÔÕÖØŌŎŐŒȌȎ"},
    {L"rŕŗřȑȓ", L"RŔŖŘȐȒ"},
    {L"sśŝşš", L"SŚŜŞŠ"},
    {L"tţťŧ", L"TŢŤŦ"},
    {L"uùúûüũūŭůűųǔǖǘǚǜ", L"UÙÚÛÜŨŪŬŮŰŲǓǕǗǙǛ"},
    {L"yýŷ", L"YÝŶ"},
    {L"zźżž", L"ZŹŻŽ"},
};

enum class Map { kRemoveAccents, kToLower, kToUpper };

wchar_t MapChar(wchar_t c, Map map) {
  for (const auto& pair : ACCENT_CHARS) {
    size_t n = wcslen(pair.lower);
    QIR_ASSERT(n == wcslen(pair.upper));
    // Positions 1.. hold the accented forms; position 0 the base letters.
    for (size_t i = 1; i < n; ++i) {
      if (map == Map::kRemoveAccents) {
        if (c == pair.lower[i]) return pair.lower[0];
        if (c == pair.upper[i]) return pair.upper[0];
      } else if (map == Map::kToLower) {
        if (c == pair.upper[i]) return pair.lower[i];
      } else {
        if (c == pair.lower[i]) return pair.upper[i];
      }
    }
  }
  return c;
}

}  // namespace

void RemoveStringAccents(wchar_t* text) {
  if (text == nullptr) return;
  for (; *text; ++text) *text = MapChar(*text, Map::kRemoveAccents);
}

void ToLowerCase(wchar_t* text) {
  if (text == nullptr) return;
  for (; *text; ++text) *text = ascii_wcstolower(MapChar(*text, Map::kToLower));
}

void ToUpperCase(wchar_t* text) {
  if (text == nullptr) return;
  for (; *text; ++text)
    *text = static_cast<wchar_t>(towupper(static_cast<wint_t>(MapChar(*text, Map::kToUpper))));
}
