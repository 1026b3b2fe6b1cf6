// The protocol's XML printer, the bounds pre-check and the guarded parses.
#include "wyr/messages/xml_printer.h"

#include <cstdint>
#include <cstring>

#include "platform/contract_check.h"

namespace wyr {
namespace {

using Node = rapidxml::xml_node<char>;

// Position of the first occurrence of pattern in [p, end), or end.
const char* FindSeq(const char* p, const char* end, const char* pattern) {
  const size_t n = strlen(pattern);
  for (; p < end; ++p) {
    if (static_cast<size_t>(end - p) < n) return end;
    if (memcmp(p, pattern, n) == 0) return p;
  }
  return end;
}

bool StartsWith(const char* p, const char* end, const char* prefix) {
  const size_t n = strlen(prefix);
  return static_cast<size_t>(end - p) >= n && memcmp(p, prefix, n) == 0;
}

// Whether text[0..n) begins with a complete predefined entity reference.
bool IsPredefinedReference(const char* p, const char* end) {
  static const char* const kRefs[] = {"&amp;", "&lt;", "&gt;", "&apos;", "&quot;"};
  for (const char* ref : kRefs)
    if (StartsWith(p, end, ref)) return true;
  return false;
}

// The reference the escaping writes for the character at q in [q, end), or
// null when the character is copied as it stands (keep among them).
const char* Reference(const char* q, const char* end, char keep) {
  const char c = *q;
  if (keep != 0 && c == keep) return nullptr;
  switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\'': return "&apos;";
    case '"': return "&quot;";
    case '&': return IsPredefinedReference(q, end) ? nullptr : "&amp;";
    default: return nullptr;
  }
}

// Walks the escaped form of [p, end): put(bytes, n) for each run copied as
// it stands and each reference written for a character. False as soon as a
// put returns false.
template <class Put>
bool Escape(const char* p, const char* end, char keep, Put put) {
  const char* run = p;
  for (const char* q = p; q < end; ++q) {
    const char* ref = Reference(q, end, keep);
    if (ref == nullptr) continue;
    if (q > run && !put(run, static_cast<size_t>(q - run))) return false;
    if (!put(ref, strlen(ref))) return false;
    run = q + 1;
  }
  return end <= run || put(run, static_cast<size_t>(end - run));
}

// The printer of one call: every piece is appended only when out stays
// within the bound with it, an escaped text only when its whole escaped form
// fits (its length is counted first), so out never grows past the bound.
class Printer {
 public:
  Printer(std::string& out, size_t maxSize) : m_out(out), m_max(maxSize) {}

  bool Print(const Node& node, int depth) {
    switch (node.type()) {
      case rapidxml::node_document:
        if (!Children(node, depth)) return false;
        break;
      case rapidxml::node_element:
        if (!Element(node, depth)) return false;
        break;
      case rapidxml::node_data:
        if (!Indent(depth) || !Escaped(node.value(), node.value_size(), 0)) return false;
        break;
      case rapidxml::node_cdata:
        if (!Indent(depth) || !Put("<![CDATA[") || !Put(node.value(), node.value_size()) || !Put("]]>"))
          return false;
        break;
      case rapidxml::node_declaration:
        if (!Indent(depth) || !Put("<?xml") || !Attributes(node) || !Put("?>")) return false;
        break;
      case rapidxml::node_comment:
        if (!Indent(depth) || !Put("<!--") || !Put(node.value(), node.value_size()) || !Put("-->"))
          return false;
        break;
      case rapidxml::node_doctype:
        if (!Indent(depth) || !Put("<!DOCTYPE ") || !Put(node.value(), node.value_size()) || !Put(">"))
          return false;
        break;
      case rapidxml::node_pi:
        if (!Indent(depth) || !Put("<?") || !Name(node) || !Put(" ") ||
            !Put(node.value(), node.value_size()) || !Put("?>"))
          return false;
        break;
    }
    return Put("\n");
  }

 private:
  size_t Room() const { return m_out.size() < m_max ? m_max - m_out.size() : 0; }

  bool Put(const char* p, size_t n) {
    if (n > Room()) return false;
    m_out.append(p, n);
    return true;
  }
  bool Put(const char* s) { return Put(s, strlen(s)); }

  // [p, p + n) escaped; the character keep is copied as it is.
  bool Escaped(const char* p, size_t n, char keep) {
    const size_t room = Room();
    size_t length = 0;
    auto count = [&](const char*, size_t k) {
      if (k > room - length) return false;
      length += k;
      return true;
    };
    if (!Escape(p, p + n, keep, count)) return false;
    return Escape(p, p + n, keep, [this](const char* s, size_t k) {
      m_out.append(s, k);
      return true;
    });
  }

  bool Name(const Node& node) { return Put(node.name(), node.name_size()); }

  bool Attributes(const Node& node) {
    for (const rapidxml::xml_attribute<char>* a = node.first_attribute(); a; a = a->next_attribute()) {
      // A value holding a double quote is delimited by apostrophes.
      const char quote = memchr(a->value(), '"', a->value_size()) != nullptr ? '\'' : '"';
      const char keep = quote == '"' ? '\'' : '"';
      if (!Put(" ") || !Put(a->name(), a->name_size()) || !Put("=") || !Put(&quote, 1) ||
          !Escaped(a->value(), a->value_size(), keep) || !Put(&quote, 1))
        return false;
    }
    return true;
  }

  bool Indent(int depth) {
    const size_t n = static_cast<size_t>(depth);
    if (n > Room()) return false;
    m_out.append(n, '\t');
    return true;
  }

  bool Children(const Node& node, int depth) {
    for (const Node* child = node.first_node(); child; child = child->next_sibling())
      if (!Print(*child, depth)) return false;
    return true;
  }

  bool Element(const Node& node, int depth) {
    if (!Indent(depth) || !Put("<") || !Name(node) || !Attributes(node)) return false;
    const Node* child = node.first_node();
    if (node.value_size() == 0 && child == nullptr) return Put("/>");
    if (!Put(">")) return false;
    if (child == nullptr) {
      if (!Escaped(node.value(), node.value_size(), 0)) return false;
    } else if (child->next_sibling() == nullptr && child->type() == rapidxml::node_data) {
      if (!Escaped(child->value(), child->value_size(), 0)) return false;
    } else if (!Put("\n") || !Children(node, depth + 1) || !Indent(depth)) {
      return false;
    }
    return Put("</") && Name(node) && Put(">");
  }

  std::string& m_out;
  const size_t m_max;
};

// Reads a text as the parser's grammar does, for the bounds check: the
// same character classes (the parser's own tables), attribute values only
// after '=', comments, CDATA sections, declarations, instructions and a
// DOCTYPE with its bracketed subset skipped where the parser skips them.
// Entity references need no care: the parser never lets one run past the
// character that ends a value or a text. The text ends at its first NUL, as
// the parser's copy does.
//
// It also counts what the parse allocates, with the flags the messages are
// parsed with (declarations, instructions, comments and DOCTYPEs make no
// node): one node per element, per CDATA section and per text inside an
// element (a run of characters before the next '<' that is not only
// whitespace), and one attribute per attribute.
enum class NodeRead { kMalformed, kOpenElement, kOther };

class NestingReader {
 public:
  NestingReader(const char* text, size_t length) : m_p(text), m_end(text + length) {
    if (const void* nul = memchr(text, 0, length)) m_end = static_cast<const char*>(nul);
  }

  // The character i places on, NUL at and past the end.
  char At(size_t i) const { return static_cast<size_t>(m_end - m_p) > i ? m_p[i] : 0; }
  void Advance(size_t n) { m_p += n; }

  void SkipByteOrderMark() {
    if (StartsWith(m_p, m_end, "\xEF\xBB\xBF")) m_p += 3;
  }
  void SkipWhitespace() { Skip(Tables::lookup_whitespace); }
  // Text up to the next '<': one text node.
  void SkipText() {
    ++m_nodes;
    Skip(Tables::lookup_text);
  }

  // Nodes and attributes the parse has made up to here.
  size_t Nodes() const { return m_nodes; }

  // "</", a name, whitespace and '>'; false when the '>' is missing.
  bool SkipEndTag() {
    m_p += 2;
    Skip(Tables::lookup_node_name);
    SkipWhitespace();
    return SkipChar('>');
  }

  // The node after a '<'.
  NodeRead SkipNode() {
    if (At(0) == '?') {
      // An XML declaration or a processing instruction: up to "?>".
      ++m_p;
      return SkipPast("?>");
    }
    if (At(0) == '!') {
      if (At(1) == '-' && At(2) == '-') {
        m_p += 3;
        return SkipPast("-->");
      }
      if (At(1) == '[' && Follows(2, "CDATA[")) {
        m_p += 8;
        ++m_nodes;
        return SkipPast("]]>");
      }
      if (At(1) == 'D' && Follows(2, "OCTYPE") && IsWhitespace(At(8))) {
        m_p += 9;
        return SkipDoctype();
      }
      // Any other declaration: up to its first '>'.
      ++m_p;
      return SkipPast(">");
    }
    return SkipStartTag();
  }

 private:
  using Tables = rapidxml::internal::lookup_tables<0>;

  static bool IsWhitespace(char c) { return Tables::lookup_whitespace[static_cast<unsigned char>(c)] != 0; }

  // Whether word stands at i places on.
  bool Follows(size_t i, const char* word) const {
    for (size_t k = 0; word[k] != 0; ++k)
      if (At(i + k) != word[k]) return false;
    return true;
  }

  // Skips the characters the table admits.
  size_t Skip(const unsigned char* table) {
    const char* from = m_p;
    while (m_p < m_end && table[static_cast<unsigned char>(*m_p)] != 0) ++m_p;
    return static_cast<size_t>(m_p - from);
  }

  bool SkipChar(char c) {
    if (At(0) != c) return false;
    ++m_p;
    return true;
  }

  NodeRead SkipPast(const char* terminator) {
    const char* at = FindSeq(m_p, m_end, terminator);
    if (at == m_end) return NodeRead::kMalformed;
    m_p = at + strlen(terminator);
    return NodeRead::kOther;
  }

  // Up to the '>' outside the internal subset, whose brackets nest.
  NodeRead SkipDoctype() {
    while (At(0) != '>') {
      if (At(0) == 0) return NodeRead::kMalformed;
      if (*m_p++ != '[') continue;
      for (int brackets = 1; brackets > 0; ++m_p) {
        const char c = At(0);
        if (c == 0) return NodeRead::kMalformed;
        if (c == '[') ++brackets;
        if (c == ']') --brackets;
      }
    }
    ++m_p;
    return NodeRead::kOther;
  }

  // A name, attributes (name, '=', a quoted value, whitespace around each)
  // and '>' or "/>".
  NodeRead SkipStartTag() {
    ++m_nodes;
    if (Skip(Tables::lookup_node_name) == 0) return NodeRead::kMalformed;
    SkipWhitespace();
    while (Tables::lookup_attribute_name[static_cast<unsigned char>(At(0))] != 0) {
      ++m_nodes;
      Skip(Tables::lookup_attribute_name);
      SkipWhitespace();
      if (!SkipChar('=')) return NodeRead::kMalformed;
      SkipWhitespace();
      const char quote = At(0);
      if (quote != '\'' && quote != '"') return NodeRead::kMalformed;
      ++m_p;
      Skip(quote == '\'' ? Tables::lookup_attribute_data_1 : Tables::lookup_attribute_data_2);
      if (!SkipChar(quote)) return NodeRead::kMalformed;
      SkipWhitespace();
    }
    if (SkipChar('>')) return NodeRead::kOpenElement;
    if (SkipChar('/') && SkipChar('>')) return NodeRead::kOther;
    return NodeRead::kMalformed;
  }

  const char* m_p;
  const char* m_end;
  size_t m_nodes = 0;
};

}  // namespace

bool XmlWithinBounds(const char* text, size_t length, int maxDepth, size_t maxNodes) {
  NestingReader r(text, length);
  r.SkipByteOrderMark();
  int depth = 0;  // open elements
  for (;;) {
    // One node past the bound refuses the text: the walk has read it
    // without keeping anything, the parse would allocate it.
    if (r.Nodes() > maxNodes) return false;
    r.SkipWhitespace();
    const char c = r.At(0);
    if (depth == 0) {
      // Between top-level nodes only whitespace may stand.
      if (c != '<') return true;
    } else if (c == '<' && r.At(1) == '/') {
      if (!r.SkipEndTag()) return true;
      --depth;
      continue;
    } else if (c != '<') {
      if (c == 0) return true;
      r.SkipText();
      continue;
    }
    r.Advance(1);
    // Every node but a declaration, instruction, comment, CDATA section or
    // DOCTYPE is an element, one level below the open ones.
    const char kind = r.At(0);
    if (kind != '?' && kind != '!' && depth + 1 > maxDepth) return false;
    switch (r.SkipNode()) {
      // The parse fails here, with the node it had begun.
      case NodeRead::kMalformed: return r.Nodes() <= maxNodes;
      case NodeRead::kOpenElement: ++depth; break;
      case NodeRead::kOther: break;
    }
  }
}

bool XmlNestingWithin(const char* text, size_t length, int maxDepth) {
  return XmlWithinBounds(text, length, maxDepth, SIZE_MAX);
}

bool PrintXmlNode(std::string& out, const Node& node, size_t maxSize) {
  return Printer(out, maxSize).Print(node, 0);
}

bool ParseXmlText(rapidxml::xml_document<char>& doc, std::vector<char>& storage, const char* text,
                  size_t length, bool nonDestructive) {
  try {
    doc.clear();
    if (!XmlWithinBounds(text, length, kMaxXmlDepth, kMaxXmlNodes)) return false;
    storage.assign(text, text + length);
    storage.push_back('\0');
    if (nonDestructive)
      doc.parse<rapidxml::parse_non_destructive>(storage.data());
    else
      doc.parse<rapidxml::parse_default>(storage.data());
    return true;
  } catch (...) {
    // A parse error or std::bad_alloc from the node pool.
    doc.clear();
    return false;
  }
}

bool ParseXmlTextInPlace(rapidxml::xml_document<char>& doc, char* text, size_t length) {
  QIR_CONTRACT(text != nullptr && text[length] == '\0');
  try {
    doc.clear();
    if (!XmlWithinBounds(text, length, kMaxXmlDepth, kMaxXmlNodes)) return false;
    doc.parse<rapidxml::parse_default>(text);
    return true;
  } catch (...) {
    doc.clear();
    return false;
  }
}

Node* FirstChildElement(const Node* node, const char* name) {
  if (node == nullptr) return nullptr;
  const size_t n = strlen(name);
  for (Node* child = node->first_node(); child; child = child->next_sibling())
    if (child->type() == rapidxml::node_element && child->name_size() == n &&
        memcmp(child->name(), name, n) == 0)
      return child;
  return nullptr;
}

}  // namespace wyr
