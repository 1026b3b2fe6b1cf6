// Feeds arbitrary bytes to the plug-in object as the deployment archive of a
// management answer, then registers the products, makes their repository
// agents and conditions and reads the policy out of every document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text/base64.h"
#include "plugin/config/product_configuration.h"
#include "plugin/data/tr_vorn_plugin.h"
#include "plugin/core/tr_installer_pane.h"
#include "wyr/comm/basic_communicator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t n = 0;
  encode_base64(reinterpret_cast<const char*>(data), size, nullptr, 0, &n);
  std::string text(n, '\0');
  if (!encode_base64(reinterpret_cast<const char*>(data), size, &text[0], text.size(), &n)) return 0;
  text.resize(n - 1);

  TRInstallerPane pane;
  std::shared_ptr<TRVornPlugin> plugin = TRVornPlugin::pluginWithPane(&pane);
  if (!plugin) return 0;
  wyr::BasicCommunicator::TokenRelatedData answer;
  answer.tokens = {{"TRACKING_TOKEN", "x", ""}, {"UVO_TOKEN", text, ""}};
  plugin->setTokenRelatedData(answer);
  plugin->registerProducts();
  TRProductConfiguration config(*plugin, "/nonexistent-folder");
  for (const auto& item : plugin->products()) {
    const Repository::RepositoryProduct& product = item.second;
    plugin->getRepositoryAgentForProduct(product);
    plugin->getKorvServerValue(product);
    for (const std::string& name : plugin->getAppInstall(product.name))
      config.extractKorvPolicyFromMDM(plugin->getDocument(name, product.name));
  }
  plugin->getKorvProduct();
  plugin->getSecurityProduct();
  return 0;
}
