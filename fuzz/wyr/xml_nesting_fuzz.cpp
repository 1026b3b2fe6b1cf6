// The bounds check of the message texts against RapidXML itself. Every text
// the check lets through is parsed, both ways the messages are, on a thread
// with a small stack: a text that makes the parser descend much deeper than
// the check admits overflows that stack and ends the run at once. A text that
// parses must nest exactly as deep, and hold exactly as many nodes and
// attributes, as the check says; its print under a bound is the print
// without one, cut before the first piece that does not fit.
#include <pthread.h>
#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wyr/messages/xml_printer.h"

namespace {

// Under AddressSanitizer a level of the parser's descent takes about 2.5 KiB
// of stack: the deepest text admitted fits with room to spare, one about
// twice as deep does not.
constexpr size_t kStack = 384 * 1024;

struct Input {
  const char* text;
  size_t size;
  bool parsed = false;
  int depth = 0;     // of the parsed tree
  size_t nodes = 0;  // nodes and attributes of the parsed tree
};

// The deepest element of the tree and the number of its nodes and
// attributes, without recursion.
int TreeDepth(const rapidxml::xml_node<char>& doc, size_t* nodes) {
  int deepest = 0, depth = 0;
  *nodes = 0;
  const rapidxml::xml_node<char>* node = doc.first_node();
  while (node != nullptr) {
    ++*nodes;
    for (const rapidxml::xml_attribute<char>* a = node->first_attribute(); a; a = a->next_attribute())
      ++*nodes;
    if (node->type() == rapidxml::node_element && depth + 1 > deepest) deepest = depth + 1;
    if (node->first_node() != nullptr) {
      ++depth;
      node = node->first_node();
      continue;
    }
    while (node != nullptr && node->next_sibling() == nullptr) {
      node = node->parent();
      --depth;
      if (node == &doc) node = nullptr;
    }
    if (node != nullptr) node = node->next_sibling();
  }
  return deepest;
}

// The print of the tree under bounds below its length: refused, what was
// printed a beginning of the whole print within the bound; at its length,
// the whole print.
void CheckPrintBounds(const rapidxml::xml_document<char>& doc) {
  std::string whole;
  if (!wyr::PrintXmlNode(whole, doc, SIZE_MAX)) __builtin_trap();
  std::string out;
  if (!wyr::PrintXmlNode(out, doc, whole.size()) || out != whole) __builtin_trap();
  for (size_t bound : {whole.size() / 2, whole.size() - 1}) {
    out.clear();
    if (wyr::PrintXmlNode(out, doc, bound) || out.size() > bound || whole.compare(0, out.size(), out) != 0)
      __builtin_trap();
  }
}

template <int Flags>
bool Parse(Input& in, bool measure) {
  std::vector<char> copy(in.text, in.text + in.size);
  copy.push_back('\0');
  // On the heap: the document's node pool takes 64 KiB.
  std::unique_ptr<rapidxml::xml_document<char>> doc(new rapidxml::xml_document<char>);
  try {
    doc->parse<Flags>(copy.data());
  } catch (const rapidxml::parse_error&) {
    return false;
  }
  if (measure) in.depth = TreeDepth(*doc, &in.nodes);
  CheckPrintBounds(*doc);
  return true;
}

void* ParseBothWays(void* arg) {
  Input& in = *static_cast<Input*>(arg);
  // Entity references only add ways to fail to the default parse.
  in.parsed = Parse<rapidxml::parse_non_destructive>(in, true);
  Parse<rapidxml::parse_default>(in, false);
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{reinterpret_cast<const char*>(data), size};
  if (!wyr::XmlNestingWithin(in.text, size, wyr::kMaxXmlDepth)) return 0;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, kStack) == 0 &&
                       pthread_create(&thread, &attr, ParseBothWays, &in) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return 0;
  pthread_join(thread, nullptr);
  if (!in.parsed) return 0;
  if (in.depth > wyr::kMaxXmlDepth || !wyr::XmlNestingWithin(in.text, size, in.depth)) __builtin_trap();
  if (in.depth > 0 && wyr::XmlNestingWithin(in.text, size, in.depth - 1)) __builtin_trap();
  if (!wyr::XmlWithinBounds(in.text, size, wyr::kMaxXmlDepth, in.nodes)) __builtin_trap();
  if (in.nodes > 0 && wyr::XmlWithinBounds(in.text, size, wyr::kMaxXmlDepth, in.nodes - 1)) __builtin_trap();
  return 0;
}
