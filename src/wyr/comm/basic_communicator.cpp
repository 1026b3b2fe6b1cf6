// The token-related-data command.
#include "wyr/comm/basic_communicator.h"

#include "platform/os/settings.h"
#include "wyr/messages/xml_printer.h"

namespace wyr {
namespace {

using Node = rapidxml::xml_node<char>;

// Replaces the five characters XML reserves in a single pass over the input, so the ampersand of
// an entity just written is never escaped again: a<b&c becomes a&lt;b&amp;c. getTokenRelatedData
// relies on it to keep a token's text from closing or opening elements in the request.
std::string EscapeText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The items of a parsed body.
std::vector<BasicCommunicator::TokenRelatedData::TokenData> TokenItems(
    const rapidxml::xml_document<char>& doc) {
  std::vector<BasicCommunicator::TokenRelatedData::TokenData> items;
  // A body may hold several response elements side by side at the top level; anything else there
  // is passed over. Names are compared through their stated size, and the length test comes first
  // so that no string is built for a name that cannot match.
  for (const Node* r = doc.first_node(); r; r = r->next_sibling()) {
    if (r->type() != rapidxml::node_element || r->name_size() != 8 ||
        std::string(r->name(), r->name_size()) != "response")
      continue;
    const Node* type = FirstChildElement(r, "type");
    const Node* data = FirstChildElement(r, "data");
    const Node* token = FirstChildElement(r, "token");
    if (type == nullptr || (data == nullptr && token == nullptr)) continue;
    const Node* cdata = nullptr;
    // Only a CDATA section standing as the first child counts as data. An item whose data element
    // holds plain text is dropped when it has no token, and kept with an empty data field when it
    // has one.
    if (data != nullptr && data->first_node() != nullptr &&
        data->first_node()->type() == rapidxml::node_cdata)
      cdata = data->first_node();
    if (token == nullptr && cdata == nullptr) continue;
    BasicCommunicator::TokenRelatedData::TokenData item;
    // rapidxml values point into the parsed text, so they are copied here before that text goes
    // away.
    item.type.assign(type->value(), type->value_size());
    if (cdata != nullptr) item.data.assign(cdata->value(), cdata->value_size());
    if (token != nullptr) item.token.assign(token->value(), token->value_size());
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

BasicCommunicator::BasicCommunicator() {
  // Starts as the no-connection id, so an exception from the settings calls leaves a value that
  // the communicator's map does not hold.
  uint32_t id = 0xFFFFFFFFu;
  try {
    const std::string host = qir::settings::ManagementHost();
    const std::string path = qir::settings::ManagementPath();
    const long port = qir::settings::ManagementPort();
    id = m_communicator.getNetworkCommId(host.c_str(), static_cast<unsigned>(port), path.c_str());
  } catch (...) {
    // Memory ran out: no connection; every exchange reports InvalidChannel.
  }
  m_connectionId = id;
}

// Parses a copy held in text, because rapidxml writes into the characters it parses and body is
// const. A body that does not parse gives the same empty list as a body without items.
std::vector<BasicCommunicator::TokenRelatedData::TokenData> BasicCommunicator::parseTokenBody(
    const std::string& body) {
  try {
    rapidxml::xml_document<char> doc;
    std::vector<char> text;
    if (!ParseXmlText(doc, text, body.data(), body.size(), false)) return {};
    return TokenItems(doc);
  } catch (...) {
    return {};
  }
}

// Like parseTokenBody but without the copy: body is altered by the parse, so the caller must not
// use its contents afterwards.
std::vector<BasicCommunicator::TokenRelatedData::TokenData> BasicCommunicator::parseTokenBodyInPlace(
    char* body, size_t length) {
  try {
    rapidxml::xml_document<char> doc;
    if (!ParseXmlTextInPlace(doc, body, length)) return {};
    return TokenItems(doc);
  } catch (...) {
    return {};
  }
}

BasicCommunicator::TokenRelatedData BasicCommunicator::getTokenRelatedData(const std::string& token) {
  TokenRelatedData result;
  try {
    const std::string data = "<token>" + EscapeText(token) + "</token>";
    tstd::basic_string<char> body;
    RequestXml request;
    request.connectionId = m_connectionId;
    // No kStoreOnFailure here: a failed query is reported to the caller and not queued for a later
    // retry.
    request.flags = 0;
    request.name = "get-token-related-data";
    request.version = "1.0";
    request.domain = "tavrin-account";
    request.data = data.c_str();
    request.identificationType = kIdAnonymous;
    request.bodyOut = &body;
    Response response;
    m_communicator.sendMessage(request, response);
    result.status = response.status;
    result.code = response.code;
    // Success only says that a valid reply arrived; the server's own result is in code, so both
    // are checked before the body is read as items.
    if (response.status == Success && response.code == 0 && !body.empty())
      // The body is not needed after its items: parsed where it stands.
      result.tokens = parseTokenBodyInPlace(body.begin_internal(), body.size());
  } catch (...) {
    // Memory ran out: no items.
    result.tokens.clear();
  }
  return result;
}

}  // namespace wyr
