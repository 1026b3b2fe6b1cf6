// CoreFoundation as far as this system uses it: reference-counted objects,
// strings (UTF-16 code units, as on macOS) with their encodings and
// comparison, arrays, file URLs, bundles with their localized string tables
// (Localizable.strings, chosen by the user's preferred languages) and the
// preferred-language list.
//
// Objects follow the Create/Copy rule: a function named ...Create... or
// ...Copy... returns a reference the caller releases with CFRelease; ...Get...
// functions return a borrowed reference.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef uint16_t UniChar;
typedef uint32_t UInt32;
typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef UInt32 CFStringEncoding;
typedef const void* CFTypeRef;

struct __CFObject;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef struct __CFString* CFMutableStringRef;
typedef const struct __CFArray* CFArrayRef;
typedef const struct __CFURL* CFURLRef;
typedef struct __CFBundle* CFBundleRef;
typedef const struct __CFData* CFDataRef;
typedef const struct __CFNumber* CFNumberRef;
typedef const struct __CFBoolean* CFBooleanRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef struct __CFDictionary* CFMutableDictionaryRef;
typedef unsigned long CFTypeID;

#define kCFAllocatorDefault ((CFAllocatorRef) nullptr)

struct CFRange {
  CFIndex location;
  CFIndex length;
};
inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }
enum : CFIndex { kCFNotFound = -1 };

typedef enum : CFIndex {
  kCFCompareLessThan = -1,
  kCFCompareEqualTo = 0,
  kCFCompareGreaterThan = 1
} CFComparisonResult;
enum : CFOptionFlags { kCFCompareCaseInsensitive = 1 };

enum : CFStringEncoding {
  kCFStringEncodingMacRoman = 0,
  kCFStringEncodingISOLatin1 = 0x0201,
  kCFStringEncodingASCII = 0x0600,
  kCFStringEncodingUTF8 = 0x08000100,
  kCFStringEncodingUTF16 = 0x0100,
  kCFStringEncodingUTF16BE = 0x10000100,
  kCFStringEncodingUTF16LE = 0x14000100,
  kCFStringEncodingInvalidId = 0xffffffffu,
};

// --- objects
CFTypeRef CFRetain(CFTypeRef object);  // null is a contract violation on macOS; here it is ignored
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);
Boolean CFEqual(CFTypeRef a, CFTypeRef b);
// A new string describing the object, as "%@" prints it: a string is its own
// text, a file URL its "file://" form, an array its elements' descriptions
// in "( ... )", a bundle its folder; null for a null object.
CFStringRef CFCopyDescription(CFTypeRef object);

// --- strings
// An immortal string made from a UTF-8 literal (interned).
#define CFSTR(literal) macos::ConstantString("" literal "")

// null when the bytes are not valid in the encoding.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* text, CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length,
                                    CFStringEncoding encoding, Boolean is_external_representation);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars, CFIndex length);
CFStringRef CFStringCreateWithSubstring(CFAllocatorRef alloc, CFStringRef text, CFRange range);
CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef text);
CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex max_length, CFStringRef text);

CFIndex CFStringGetLength(CFStringRef text);
UniChar CFStringGetCharacterAtIndex(CFStringRef text, CFIndex index);
void CFStringGetCharacters(CFStringRef text, CFRange range, UniChar* buffer);
// Writes the text and a NUL into buffer; false (buffer unusable) when it does
// not fit or a character has no form in the encoding.
Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex size, CFStringEncoding encoding);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Exact comparison of the UTF-16 code units (or case-insensitive for ASCII
// letters with kCFCompareCaseInsensitive).
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options);
// The first occurrence of find in text; {kCFNotFound, 0} when there is none.
CFRange CFStringFind(CFStringRef text, CFStringRef find, CFOptionFlags options);
void CFStringReplace(CFMutableStringRef text, CFRange range, CFStringRef replacement);
void CFStringAppend(CFMutableStringRef text, CFStringRef appended);
// The encoding of an IANA character-set name; kCFStringEncodingInvalidId when unknown.
CFStringEncoding CFStringConvertIANACharSetNameToEncoding(CFStringRef name);

// --- arrays (of retained objects)
struct CFArrayCallBacks {
  int version;
};
extern const CFArrayCallBacks kCFTypeArrayCallBacks;  // the only kind: values are retained
CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex count,
                         const CFArrayCallBacks* callbacks);
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

// --- data (immutable byte blocks)
// null when length is negative or the bytes cannot be held.
CFDataRef CFDataCreate(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);
// Copies the bytes of range (which must lie within the data) to buffer.
void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer);

// --- file URLs
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8* path, CFIndex length,
                                                 Boolean is_directory);
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolve_against_base, UInt8* buffer,
                                         CFIndex size);

// --- bundles
// A bundle made from a folder: a bundle proper (Contents/Resources inside) or
// any folder, whose own files and language folders (*.lproj) then serve.
// null when the folder does not exist.
CFBundleRef CFBundleCreate(CFAllocatorRef alloc, CFURLRef url);
// The process's main bundle (borrowed); see macos::SetMainBundlePath.
CFBundleRef CFBundleGetMainBundle(void);
// The localized text of key in table (null: "Localizable") of the language
// chosen for this bundle; value when the key is missing (key when value is
// null). Always a new reference.
CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef table);
// The folder the bundle was made from, and the folder its resources are read
// from (Contents/Resources, or the bundle's folder itself when it has none).
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);

// --- locale
// The user's preferred languages, most preferred first (strings such as
// "de-DE"); see macos::SetPreferredLanguages.
CFArrayRef CFLocaleCopyPreferredLanguages(void);

// --- type ids (one per kind of object; stand-ins of other frameworks share one)
CFTypeID CFGetTypeID(CFTypeRef object);  // 0 for null
CFTypeID CFStringGetTypeID(void);
CFTypeID CFArrayGetTypeID(void);
CFTypeID CFDataGetTypeID(void);
CFTypeID CFNumberGetTypeID(void);
CFTypeID CFBooleanGetTypeID(void);
CFTypeID CFDictionaryGetTypeID(void);

// The string's own NUL-terminated storage in the encoding, when it keeps one:
// only constant strings (CFSTR) do, in UTF-8 (and in ASCII when they are
// ASCII). Null for every other string, so callers must be ready to convert
// with CFStringGetCString.
const char* CFStringGetCStringPtr(CFStringRef text, CFStringEncoding encoding);

// --- numbers (integers up to 64 bits, or floating point)
typedef CFIndex CFNumberType;
enum : CFNumberType {
  kCFNumberSInt8Type = 1,
  kCFNumberSInt16Type = 2,
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
  kCFNumberCharType = 7,
  kCFNumberShortType = 8,
  kCFNumberIntType = 9,
  kCFNumberLongType = 10,
  kCFNumberLongLongType = 11,
  kCFNumberFloatType = 12,
  kCFNumberDoubleType = 13,
  kCFNumberCFIndexType = 14,
};
// null for an unknown type or a null value pointer.
CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType type, const void* value);
// Stores the number converted to type; false when the conversion loses the
// value (out of range, or a fraction for an integer type), which is then
// stored truncated, or for an unknown type (nothing stored).
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);

// --- booleans (two immortal objects)
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef boolean);

// --- dictionaries (retained keys and values, keys compared with CFEqual)
struct CFDictionaryKeyCallBacks {
  int version;
};
struct CFDictionaryValueCallBacks {
  int version;
};
// Only retaining callbacks exist here: string keys are immutable, so
// copying them is retaining them.
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
// null for a negative count, missing arrays or a null key or value.
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
// Adds or replaces; null keys and values are ignored.
void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value);
CFIndex CFDictionaryGetCount(CFDictionaryRef dict);
// Borrowed; null when the key is missing.
const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key);

namespace macos {

// Interned immortal string for CFSTR.
CFStringRef ConstantString(const char* utf8);

// UTF-8 form of a string ("" for null or text without a UTF-8 form).
std::string StringToUTF8(CFStringRef text);
// Whether the UTF-8 form exists (no unpaired surrogate).
bool StringHasUTF8(CFStringRef text);
// The UTF-16 code units.
std::u16string StringToUTF16(CFStringRef text);

// The folder the main bundle is made from. Default (and again after an
// empty path): the folder of the running program, whose Contents/Resources or
// own files and language folders serve; for the host program, the
// Installer's bundle is thus the host's own folder.
void SetMainBundlePath(const std::string& path);

// The preferred languages (most preferred first). Until set, taken from the
// environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG: "de_DE.UTF-8" -> "de-DE";
// "C" and "POSIX" name none). An empty list means none is named.
void SetPreferredLanguages(const std::vector<std::string>& languages);
void ResetPreferredLanguages();
std::vector<std::string> PreferredLanguages();

// The names of the language folders (<name>.lproj) in a resources folder,
// sorted.
std::vector<std::string> LocalizationFolders(const std::string& resources);
// The one of available that best serves the first of preferred that any
// serves (the same tag, then the tag with its trailing parts dropped, then any
// region of the same language); "" when none does.
std::string BestLocalization(const std::vector<std::string>& available,
                             const std::vector<std::string>& preferred);

}  // namespace macos
