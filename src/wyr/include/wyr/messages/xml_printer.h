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
// apostrophes. Escaping makes a text up to six times as long as the parse
// read it (a quote, or a reference the parse translated, becomes "&quot;"):
// each print is bounded by its caller.
//
// The parses refuse a text whose element nesting goes deeper than
// kMaxXmlDepth, or that would make more than kMaxXmlNodes nodes and
// attributes, before RapidXML sees it (one node takes some hundred bytes: a
// reply of empty elements would otherwise cost many times its size); they
// run on a NUL-terminated copy and catch whatever RapidXML throws: a refused
// or malformed text is a false result, never an exception.
#pragma once

#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace wyr {

// Deepest element nesting a message text may have.
constexpr int kMaxXmlDepth = 64;
// Most nodes (elements, texts, CDATA sections) and attributes a message text
// may hold. A reply of the protocol holds a few dozen to a few hundred; its
// bytes (a deployment archive in one CDATA section) are bounded by the
// transport's body cap, not by this.
constexpr size_t kMaxXmlNodes = 4096;

// Whether the elements of the text (length bytes; a NUL ends it early) nest
// at most maxDepth deep and its parse makes at most maxNodes nodes and
// attributes. The text is read as RapidXML's parse reads it, up to where
// that parse ends or fails: the answer is about the elements the parse would
// enter, an empty element counting as one level, and about the nodes it
// would make with the flags of ParseXmlText (elements, texts inside
// elements, CDATA sections; no node for a declaration, an instruction, a
// comment or a DOCTYPE) and their attributes.
bool XmlWithinBounds(const char* text, size_t length, int maxDepth, size_t maxNodes);
// The depth alone: XmlWithinBounds with no bound on the nodes.
bool XmlNestingWithin(const char* text, size_t length, int maxDepth);

// Appends the printed form of node (a document prints its children at depth
// 0) to out, as long as out stays within maxSize bytes. False when the
// printed form would make out longer: each piece is measured before it is
// appended (an escaped text as a whole), so out never grows past maxSize; it
// then holds the part printed before. Throws only std::bad_alloc.
bool PrintXmlNode(std::string& out, const rapidxml::xml_node<char>& node, size_t maxSize);

// Parses text (length bytes) into doc: the copy goes into storage, which must
// outlive the tree. nonDestructive: entity and character references are not
// translated and the copy is left as it is. False when the nesting is too
// deep, the text holds too many nodes, is not well formed, or memory runs
// out; doc is then empty.
bool ParseXmlText(rapidxml::xml_document<char>& doc, std::vector<char>& storage, const char* text,
                  size_t length, bool nonDestructive);
// The same parse (references translated) on text itself, for a text its
// caller no longer needs as it stands: text holds length bytes and a NUL
// after them, and the parse writes into it (translated references, NULs
// after names and values); the tree points into it, which must outlive the
// tree.
bool ParseXmlTextInPlace(rapidxml::xml_document<char>& doc, char* text, size_t length);

// The first child of node that is an element named name (exact bytes), or null.
rapidxml::xml_node<char>* FirstChildElement(const rapidxml::xml_node<char>* node, const char* name);

}  // namespace wyr
