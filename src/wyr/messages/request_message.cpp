// Building the text of a management request message.
#include "wyr/messages/request_message.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/contract_check.h"
#include "platform/os/settings.h"
#include "wyr/messages/xml_printer.h"

namespace wyr {
namespace {

using Document = rapidxml::xml_document<char>;
using Node = rapidxml::xml_node<char>;

Node* AddElement(Document& doc, Node* parent, const char* name, const char* text = nullptr) {
  Node* e = doc.allocate_node(rapidxml::node_element, name, text);
  parent->append_node(e);
  return e;
}

void AddAttribute(Document& doc, Node* node, const char* name, const char* value) {
  node->append_attribute(doc.allocate_attribute(name, value));
}

const char* LocationElement(uint32_t kind) {
  switch (kind) {
    case Url: return "url";
    case Wyr: return "wyr";
    default: return "multipart-data";
  }
}

void AddIdentification(Document& doc, Node* container, const IdentificationW& id) {
  switch (id.type) {
    case kIdAnonymous: AddElement(doc, container, "anonymous"); break;
    case kIdSeat:
      QIR_CONTRACT(id.value != nullptr);
      AddElement(doc, container, "seatid", id.value);
      break;
    case kIdToken:
      QIR_CONTRACT(id.value != nullptr);
      AddElement(doc, container, "token", id.value);
      break;
    case kIdCredentials: {
      QIR_CONTRACT(id.user != nullptr && id.password != nullptr);
      Node* parent = container;
      if (id.value != nullptr && id.value[0] != '\0') {
        parent = AddElement(doc, container, "creds");
        AddAttribute(doc, parent, "of", id.value);
      }
      AddElement(doc, parent, "uname", id.user);
      AddElement(doc, parent, "passwd", id.password);
      break;
    }
    case kIdMasterSeat:
      QIR_CONTRACT(id.value != nullptr);
      AddElement(doc, container, "masterseatid", id.value);
      break;
    default: break;
  }
}

}  // namespace

std::string RequestMessage::buildXml(const RequestXmlWCommand& command, const IdentificationW& identification,
                                     std::vector<SendedResource>& resources) {
  QIR_CONTRACT(command.name != nullptr && command.version != nullptr && command.domain != nullptr);
  try {
    const std::string namespaceUri = qir::settings::ManagementNamespaceUri();
    Document doc;

    Node* decl = doc.allocate_node(rapidxml::node_declaration);
    AddAttribute(doc, decl, "version", "1.0");
    AddAttribute(doc, decl, "encoding", "UTF-8");
    doc.append_node(decl);

    Node* root = AddElement(doc, &doc, "wyr:message");
    AddAttribute(doc, root, "xmlns:wyr", namespaceUri.c_str());

    Node* ident = AddElement(doc, root, "wyr:container");
    AddAttribute(doc, ident, "type", "identification");
    AddAttribute(doc, ident, "domain", "meta");
    AddIdentification(doc, ident, identification);

    if (!resources.empty()) {
      Node* container = AddElement(doc, root, "wyr:container");
      AddAttribute(doc, container, "type", "resource");
      AddAttribute(doc, container, "domain", "meta");
      for (const SendedResource& r : resources) {
        Node* res = AddElement(doc, container, "wyr:resource");
        AddAttribute(doc, res, "id", r.idText.c_str());
        if (r.size == 0) continue;
        AddElement(doc, res, LocationElement(r.kind), r.referenceText());
        if (r.checksum[0] != '\0') AddElement(doc, res, "checksum", r.checksum);
      }
    }

    Node* request = AddElement(doc, root, "wyr:container");
    AddAttribute(doc, request, "domain", command.domain);
    AddAttribute(doc, request, "type", "request");
    Node* cmd = AddElement(doc, request, "wyr:command");
    AddAttribute(doc, cmd, "name", command.name);
    AddAttribute(doc, cmd, "version", command.version);

    // The data as a fragment, references untranslated, so that a reference
    // the caller wrote reaches the server as it stands; text that is not a
    // fragment (or one beyond the nesting and node bounds of the parse)
    // becomes the command's text.
    Document fragment;
    std::vector<char> fragmentText;
    if (command.data != nullptr && command.data[0] != '\0') {
      if (ParseXmlText(fragment, fragmentText, command.data, strlen(command.data), true)) {
        for (Node* n = fragment.first_node(); n; n = n->next_sibling()) cmd->append_node(doc.clone_node(n));
      } else {
        cmd->value(command.data);
      }
    }

    // Not bounded: a request is made of the caller's own texts (its command
    // data, identification and resource names), which it may make as long
    // as it likes.
    std::string text;
    PrintXmlNode(text, doc, SIZE_MAX);
    return convertToUTF(text);
  } catch (...) {
    // Memory ran out in the node pool or the text.
    return std::string();
  }
}

std::string convertFromUTF(const char* bytes, unsigned long length) { return std::string(bytes, length); }

std::string convertToUTF(const std::string& text) { return text; }

}  // namespace wyr
