// XML text of the management messages: the printer of a RapidXML tree with
// the protocol's layout and escaping, and the guarded parses every message
// text goes through.
//
// Layout: one node per line, one tab of indent per depth, a line feed after
// every node (and one more after a document); an element without children and
// text is an empty-element tag; an element whose only child is text is one
// line. Escaping: < > ' " become lt gt apos quot; an ampersand becomes amp
// unless it starts a complete reference to one of the five predefined
// entities, which is kept as it stands (so a reference that reached us
// untranslated leaves unchanged). Attribute values leave the quote that does
// not delimit them unescaped; a value holding a double quote is delimited by
// apostrophes.
//
// The parses refuse a text whose element nesting goes deeper than
// kMaxXmlDepth before RapidXML sees it, run on a NUL-terminated copy and
// catch whatever RapidXML throws: a refused or malformed text is a false
// result, never an exception.
#pragma once

#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace wyr {

// Deepest element nesting a message text may have.
constexpr int kMaxXmlDepth = 64;

// Whether the elements of the text (length bytes; a NUL ends it early) nest
// at most maxDepth deep. The text is read as RapidXML's parse reads it, up to
// where that parse ends or fails: the answer is about the elements the parse
// would enter, an empty element counting as one level.
bool XmlNestingWithin(const char* text, size_t length, int maxDepth);

// Appends the printed form of node (a document prints its children at depth
// 0) to out. Throws only std::bad_alloc.
void PrintXmlNode(std::string& out, const rapidxml::xml_node<char>& node, int depth = 0);

// Parses text (length bytes) into doc: the copy goes into storage, which must
// outlive the tree. nonDestructive: entity and character references are not
// translated and the copy is left as it is. False when the nesting is too
// deep or the text is not well formed, or memory runs out; doc is then empty.
bool ParseXmlText(rapidxml::xml_document<char>& doc, std::vector<char>& storage, const char* text,
                  size_t length, bool nonDestructive);

// The first child of node that is an element named name (exact bytes), or null.
rapidxml::xml_node<char>* FirstChildElement(const rapidxml::xml_node<char>* node, const char* name);

}  // namespace wyr
