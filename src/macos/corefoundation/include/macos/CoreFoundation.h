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
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);

// --- locale
// The user's preferred languages, most preferred first (strings such as
// "de-DE"); see macos::SetPreferredLanguages.
CFArrayRef CFLocaleCopyPreferredLanguages(void);

namespace macos {

// Interned immortal string for CFSTR.
CFStringRef ConstantString(const char* utf8);

// UTF-8 form of a string ("" for null or text without a UTF-8 form).
std::string StringToUTF8(CFStringRef text);
// Whether the UTF-8 form exists (no unpaired surrogate).
bool StringHasUTF8(CFStringRef text);
// The UTF-16 code units.
std::u16string StringToUTF16(CFStringRef text);

// The folder the main bundle is made from. Default: the folder of the running
// program. The host program sets the Installer's bundle here.
void SetMainBundlePath(const std::string& path);

// The preferred languages (most preferred first). Until set, taken from the
// environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG: "de_DE.UTF-8" -> "de-DE";
// "C" and "POSIX" name none). An empty list means none is named.
void SetPreferredLanguages(const std::vector<std::string>& languages);
void ResetPreferredLanguages();
std::vector<std::string> PreferredLanguages();

}  // namespace macos
