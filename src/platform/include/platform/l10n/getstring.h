// Localized texts of the program's own.
//
// Every such text is written as one literal "IDENTIFIER|default text". The
// identifier is looked up in the Localizable.strings table of the current
// bundle; a missing entry (or no bundle) gives the default text. The macros
// ${ProductName} and ${ProductNameShort} are replaced by the product names.
// Results are cached per literal until the next getstring_init; every pointer
// returned stays valid until then and is never freed by the caller.
//
// Passing a literal without '|' breaks the calling contract and stops the
// process through the layer's report-and-stop.
#pragma once

#include "macos/CoreFoundation.h"
#include "macos/Foundation.h"

// Sets the bundle (a folder, or null for the process's main bundle), the text
// encoding of the C results and the product names (null keeps a name; the
// names are kept as pointers and must outlive every lookup), and empties the
// cache. Must not run while another thread looks texts up.
void getstring_init(const char* bundle_path, const char* product_name, const char* product_name_short);

// The resolved text, or the part of the literal behind its first '|'.
const char* getstring(const char* literal);
// The resolved string (owned by the cache), or literal itself when it cannot
// be resolved.
CFStringRef getstring(CFStringRef literal);
// The same for a string object: the resolved string (owned by the cache; the
// very object the CoreFoundation form gives), or literal itself.
NSString* getstring(NSString* literal);

// Selects the plural rule (0 to 11); other values leave it unchanged.
void ngetstring_init(int rule);
// The plural form for n of a literal whose text lists forms separated by '|'
// (the last form serves for higher indexes), printed into buffer with n as its
// number; returns buffer. A form is printed with at most one number
// conversion (d, i, u, x, X, o) and "%%"; any other conversion is copied as
// text.
char* ngetstring(const char* literal, unsigned long n, char* buffer, unsigned long size);
