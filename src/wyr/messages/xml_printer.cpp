// The protocol's XML printer, the nesting pre-check and the guarded parses.
#include "wyr/messages/xml_printer.h"

#include <cstring>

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

// Appends [p, end) escaped; the character keep is copied as it is.
void AppendEscaped(std::string& out, const char* p, const char* end, char keep) {
  for (const char* q = p; q < end; ++q) {
    const char c = *q;
    if (keep != 0 && c == keep) {
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '\'': out.append("&apos;"); break;
      case '"': out.append("&quot;"); break;
      case '&':
        if (IsPredefinedReference(q, end))
          out.push_back('&');
        else
          out.append("&amp;");
        break;
      default: out.push_back(c);
    }
  }
}

void AppendName(std::string& out, const Node& node) { out.append(node.name(), node.name_size()); }

void AppendAttributes(std::string& out, const Node& node) {
  for (const rapidxml::xml_attribute<char>* a = node.first_attribute(); a; a = a->next_attribute()) {
    out.push_back(' ');
    out.append(a->name(), a->name_size());
    out.push_back('=');
    const char* v = a->value();
    const char* ve = v + a->value_size();
    if (memchr(v, '"', a->value_size()) != nullptr) {
      out.push_back('\'');
      AppendEscaped(out, v, ve, '"');
      out.push_back('\'');
    } else {
      out.push_back('"');
      AppendEscaped(out, v, ve, '\'');
      out.push_back('"');
    }
  }
}

void Indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth), '\t'); }

void PrintChildren(std::string& out, const Node& node, int depth) {
  for (const Node* child = node.first_node(); child; child = child->next_sibling())
    PrintXmlNode(out, *child, depth);
}

void PrintElement(std::string& out, const Node& node, int depth) {
  Indent(out, depth);
  out.push_back('<');
  AppendName(out, node);
  AppendAttributes(out, node);
  const Node* child = node.first_node();
  if (node.value_size() == 0 && child == nullptr) {
    out.append("/>");
    return;
  }
  out.push_back('>');
  if (child == nullptr) {
    AppendEscaped(out, node.value(), node.value() + node.value_size(), 0);
  } else if (child->next_sibling() == nullptr && child->type() == rapidxml::node_data) {
    AppendEscaped(out, child->value(), child->value() + child->value_size(), 0);
  } else {
    out.push_back('\n');
    PrintChildren(out, node, depth + 1);
    Indent(out, depth);
  }
  out.append("</");
  AppendName(out, node);
  out.push_back('>');
}

}  // namespace

bool XmlNestingWithin(const char* text, size_t length, int maxDepth) {
  const char* p = text;
  const char* end = text + length;
  if (const void* nul = memchr(text, 0, length)) end = static_cast<const char*>(nul);
  int depth = 0;
  while (p < end) {
    if (*p != '<') {
      ++p;
      continue;
    }
    if (StartsWith(p, end, "<!--")) {
      p = FindSeq(p + 4, end, "-->");
      p = p == end ? end : p + 3;
    } else if (StartsWith(p, end, "<![CDATA[")) {
      p = FindSeq(p + 9, end, "]]>");
      p = p == end ? end : p + 3;
    } else if (StartsWith(p, end, "<?")) {
      p = FindSeq(p + 2, end, "?>");
      p = p == end ? end : p + 2;
    } else if (StartsWith(p, end, "<!") || StartsWith(p, end, "</")) {
      // A declaration is skipped to its first '>' (which may count tags the
      // parser skips: never fewer). An end tag closes one level.
      if (p[1] == '/' && depth > 0) --depth;
      p = FindSeq(p + 2, end, ">");
      p = p == end ? end : p + 1;
    } else {
      if (++depth > maxDepth) return false;
      // A start tag runs to the first '>' outside quotes; "/>" closes it.
      char quote = 0;
      const char* q = p + 1;
      for (; q < end; ++q) {
        if (quote != 0) {
          if (*q == quote) quote = 0;
        } else if (*q == '"' || *q == '\'') {
          quote = *q;
        } else if (*q == '>') {
          break;
        }
      }
      if (q < end && q[-1] == '/') --depth;
      p = q == end ? end : q + 1;
    }
  }
  return true;
}

void PrintXmlNode(std::string& out, const Node& node, int depth) {
  switch (node.type()) {
    case rapidxml::node_document: PrintChildren(out, node, depth); break;
    case rapidxml::node_element: PrintElement(out, node, depth); break;
    case rapidxml::node_data:
      Indent(out, depth);
      AppendEscaped(out, node.value(), node.value() + node.value_size(), 0);
      break;
    case rapidxml::node_cdata:
      Indent(out, depth);
      out.append("<![CDATA[");
      out.append(node.value(), node.value_size());
      out.append("]]>");
      break;
    case rapidxml::node_declaration:
      Indent(out, depth);
      out.append("<?xml");
      AppendAttributes(out, node);
      out.append("?>");
      break;
    case rapidxml::node_comment:
      Indent(out, depth);
      out.append("<!--");
      out.append(node.value(), node.value_size());
      out.append("-->");
      break;
    case rapidxml::node_doctype:
      Indent(out, depth);
      out.append("<!DOCTYPE ");
      out.append(node.value(), node.value_size());
      out.push_back('>');
      break;
    case rapidxml::node_pi:
      Indent(out, depth);
      out.append("<?");
      AppendName(out, node);
      out.push_back(' ');
      out.append(node.value(), node.value_size());
      out.append("?>");
      break;
  }
  out.push_back('\n');
}

bool ParseXmlText(rapidxml::xml_document<char>& doc, std::vector<char>& storage, const char* text,
                  size_t length, bool nonDestructive) {
  try {
    doc.clear();
    if (!XmlNestingWithin(text, length, kMaxXmlDepth)) return false;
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
