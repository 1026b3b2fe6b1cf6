// Probe of the layer build: includes a header of crypto, which compiles only
// in a layer that names crypto in its DEPS.
#include "crypto/digest/sha1.h"

int qir_layerprobe_sha1_words() { return static_cast<int>(sizeof(sha1_data_struct::h) / sizeof(uint32_t)); }
